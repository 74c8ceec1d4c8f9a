#pragma once
// A vocabulary edit as the vocabulary card makes it: the store first, then the synchronisation told.
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"

namespace TermEdits {

inline bool add(Defaults& settings, ICloudWords& words, const QString& term) {
    const bool taken = MyTerms::add(settings, term);
    words.termsEdited();
    return taken;
}

inline void remove(Defaults& settings, ICloudWords& words, const QString& term) {
    MyTerms::remove(settings, term);
    words.termsEdited();
}

}  // namespace TermEdits
