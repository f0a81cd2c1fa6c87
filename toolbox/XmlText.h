// Wide text to and from the XML library's UTF-16 strings (XMLCh); characters beyond U+FFFF become surrogate pairs.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <string_view>

namespace KovoToolbox {

std::u16string ToXmlText(std::wstring_view text);
// A null text gives an empty one.
std::wstring FromXmlText(const XMLCh* text);

}  // namespace KovoToolbox
