/*
 * Names as an NTFS directory sees them, shared by the layer's directory
 * queries: the NT wildcard matcher ('*', '?' and the DOS forms '<', '>' and
 * '"'), case-insensitive through simple upper-casing, and the order of a
 * directory listing ("." and ".." first, then by upper-cased UTF-16 name).
 */
#ifndef PLATFORM_POSIX_NAMEMATCH_H
#define PLATFORM_POSIX_NAMEMATCH_H

#include "platform-internal.h"

#include <string>
#include <string_view>

/** The upper-case form of one UTF-16 unit (surrogates unchanged). */
WCHAR platNameUpcase(WCHAR wc);
/** Whether the expression holds any of the NT wildcards. */
bool  platNameHasWildcards(std::u16string_view Expr);
/**
 * Whether @a Name matches the NT expression @a Expr, case-insensitively.
 * Runs in O(|Expr| x |Name|) time (a state-set simulation, no backtracking).
 */
bool  platNameMatches(std::u16string_view Expr, std::u16string_view Name);
/** The NTFS listing order: true when @a A sorts before @a B. */
bool  platNameLess(std::u16string_view A, std::u16string_view B);

#endif /* PLATFORM_POSIX_NAMEMATCH_H */
