#pragma once
// The readings the dictation checks before it starts a recording, from the models that own them
// (the announcement feed's minimum-build gate, the permissions monitor).
class DictationGates {
public:
    virtual ~DictationGates() = default;
    // The service requires a newer build: new dictations are refused.
    virtual bool minimumBuildForced() const = 0;
    // The program may use the microphone.
    virtual bool microphoneAuthorized() const = 0;
};
