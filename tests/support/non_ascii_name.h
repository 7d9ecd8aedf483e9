// A name with accents, CJK, an emoji (a surrogate pair in UTF-16) and spaces, for the tests' paths and arguments.
#pragma once

#include <string>

namespace vesk::test
{

inline const std::string kNonAsciiName = "Gr\xc3\xbc\xc3\x9f"
                                         "e \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xae";
inline const std::wstring kNonAsciiWideName = L"Gr\u00fc\u00dfe \u6771\u4eac \U0001F3AE";

} // namespace vesk::test
