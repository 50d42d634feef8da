/*
 * The NT wildcard matcher and the NTFS listing order of the platform layer
 * (see namematch.h).
 *
 * The matcher simulates the expression as a set of positions: each name
 * unit moves every live position forward by the rules of its expression
 * character, and the positions a character can skip without consuming
 * anything ('*', '<', and '>' or '"' at a dot or the end of the name) are
 * added as a closure before each step.  The rules are the NT ones: '*' any
 * run, '?' one unit, '<' any run that does not take the name's last '.',
 * '>' one unit other than '.', or nothing at a '.' or the end, '"' a '.' or
 * nothing at the end.
 */
#include "namematch.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace
{

locale_t platNameLocale(void)
{
    static locale_t const s_hLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return s_hLocale;
}

bool platNameIsWildcard(WCHAR wc)
{
    return wc == u'*' || wc == u'?' || wc == u'<' || wc == u'>' || wc == u'"';
}

/**
 * Adds to @a afLive every position reachable without consuming: @a wcNext is
 * the name unit about to be matched (0 at the end of the name).
 */
void platNameClosure(std::u16string_view Expr, std::vector<char> &afLive, WCHAR wcNext, bool fAtEnd)
{
    for (size_t off = 0; off < Expr.size(); off++)
    {
        if (!afLive[off])
            continue;
        WCHAR const wc = Expr[off];
        bool fSkip = false;
        if (wc == u'*' || wc == u'<')
            fSkip = true;
        else if (wc == u'>')
            fSkip = fAtEnd || wcNext == u'.';
        else if (wc == u'"')
            fSkip = fAtEnd;
        if (fSkip)
            afLive[off + 1] = 1;
    }
}

} /* anonymous namespace */


WCHAR platNameUpcase(WCHAR wc)
{
    if (wc < 0x80)
        return wc >= u'a' && wc <= u'z' ? (WCHAR)(wc - (u'a' - u'A')) : wc;
    if (wc >= 0xd800 && wc <= 0xdfff)
        return wc;
    locale_t const hLocale = platNameLocale();
    if (!hLocale)
        return wc;
    wint_t const wcUpper = towupper_l((wint_t)wc, hLocale);
    return wcUpper <= 0xffff ? (WCHAR)wcUpper : wc;
}


bool platNameHasWildcards(std::u16string_view Expr)
{
    for (WCHAR wc : Expr)
        if (platNameIsWildcard(wc))
            return true;
    return false;
}


bool platNameMatches(std::u16string_view Expr, std::u16string_view Name)
{
    size_t const cExpr = Expr.size();
    size_t offLastDot = std::u16string_view::npos;
    for (size_t off = 0; off < Name.size(); off++)
        if (Name[off] == u'.')
            offLastDot = off;

    std::vector<char> afLive(cExpr + 1, 0), afNext(cExpr + 1, 0);
    afLive[0] = 1;
    for (size_t offName = 0; offName < Name.size(); offName++)
    {
        WCHAR const wc = Name[offName];
        platNameClosure(Expr, afLive, wc, false);
        std::fill(afNext.begin(), afNext.end(), 0);
        bool fAny = false;
        for (size_t off = 0; off < cExpr; off++)
        {
            if (!afLive[off])
                continue;
            WCHAR const wcExpr = Expr[off];
            switch (wcExpr)
            {
                case u'*':
                    afNext[off] = 1;
                    break;
                case u'<':
                    if (wc != u'.' || offName != offLastDot)
                        afNext[off] = 1;
                    break;
                case u'?':
                    afNext[off + 1] = 1;
                    break;
                case u'>':
                    if (wc != u'.')
                        afNext[off + 1] = 1;
                    break;
                case u'"':
                    if (wc == u'.')
                        afNext[off + 1] = 1;
                    break;
                default:
                    if (platNameUpcase(wcExpr) == platNameUpcase(wc))
                        afNext[off + 1] = 1;
                    break;
            }
        }
        for (char f : afNext)
            fAny |= f != 0;
        if (!fAny)
            return false;
        afLive.swap(afNext);
    }
    platNameClosure(Expr, afLive, 0, true);
    return afLive[cExpr] != 0;
}


bool platNameLess(std::u16string_view A, std::u16string_view B)
{
    /* "." and ".." come first, in that order. */
    bool const fDotA = A == u"." || A == u"..";
    bool const fDotB = B == u"." || B == u"..";
    if (fDotA || fDotB)
        return fDotA && (!fDotB || A.size() < B.size());
    size_t const cwc = A.size() < B.size() ? A.size() : B.size();
    for (size_t off = 0; off < cwc; off++)
    {
        WCHAR const wcA = platNameUpcase(A[off]);
        WCHAR const wcB = platNameUpcase(B[off]);
        if (wcA != wcB)
            return wcA < wcB;
    }
    if (A.size() != B.size())
        return A.size() < B.size();
    return A < B;
}
