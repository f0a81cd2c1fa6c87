/*
 * Answers 1252 itself for a plain locale; a set WINDOWS_LANGUAGE, even an empty one, leaves the
 * choice to libgsf.
 */
#include "platform/installer/neutral_codepage.h"

#include <gsf/gsf-msole-utils.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace msi_service {

unsigned NeutralCodepage()
{
    if (!std::getenv("WINDOWS_LANGUAGE"))
        if (const char* locale = std::setlocale(LC_CTYPE, nullptr)) {
            // The encoding suffix is cut off, so "C.UTF-8" also gives 1252.
            const std::string_view language(locale, std::strcspn(locale, "."));
            if (language == "C" || language == "POSIX")
                return 1252;
        }
    return static_cast<unsigned>(gsf_msole_iconv_win_codepage());
}

}  // namespace msi_service
