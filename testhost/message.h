#pragma once
// Whole messages as a host filter builds them, from raw HTTP/1 text: the head (up to the first
// empty line) becomes one of the module's header objects, the rest is the body. GetRawMessage
// answers the head as the header object writes it, then the body. Every operation is counted
// and can be told to fail (FixedMessageBase).
#include <string_view>

#include "testhost/fixed_message.h"

namespace testhost {

// The text must hold a complete head; a malformed one throws as the module's parser does.
uvo::ref_ptr<FixedRequestMessage> RequestMessageFromText(std::string_view text);
uvo::ref_ptr<FixedResponseMessage> ResponseMessageFromText(std::string_view text);

}  // namespace testhost
