#pragma once
// The microphone authorisation, in the order of the system's status values 0 to 3.
enum class MicState { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// A status value as a state; any value outside 0 to 3 reads as notDetermined.
inline MicState micStateFromStatus(int status) {
    return status >= 0 && status <= 3 ? MicState(status) : MicState::notDetermined;
}
