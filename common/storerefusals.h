// The store's refusals in words a user understands. The store routines refuse a request with an
// M error named U-OV... ("<U-OVNAMETAKEN>ObjNew+3^OV51" inside the connection's "Internal server
// error: ..." text); this unit turns such a text into a sentence and leaves every other error
// text as it is, raw, for the unexpected failures it reports. The error boxes of all four
// programs show errors through ErrorText. GUI thread only (it reads the program's item noun).
#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string_view>

namespace ovc {

// The sentence for the store refusal named in "message" (the first "<U-OV...>" in it), or
// nothing when the message names none.
std::optional<QString> StoreRefusalSentence(std::string_view message);

// What the user is shown for an error: the refusal's sentence, else the message as it is.
QString ErrorText(std::string_view message);
QString ErrorText(const std::exception& error);

// The word for the definitions the program stores ("query", "rule set", "table", "cube"), used
// in the sentence about a definition another user deleted.
void setStoredItemNoun(const QString& noun);

} // namespace ovc
