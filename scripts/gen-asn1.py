#!/usr/bin/env python3
"""Generates the structured ASN.1 types (SEQUENCE, SET, CHOICE, SEQUENCE OF,
SET OF, explicit [n] members) from compact descriptions.

Every *.asn1d file under Runtime/ and tests/ is one area's description.  For
each it writes (paths given in the description):
  - the public header: the records in declaration order, the CHOICE numbers
    and the prototypes of the exported functions;
  - the source: the constant member, wrapper and type descriptors read by the
    engine (Runtime/common/asn1/asn1-engine.cpp) and the exported functions
    (_DecodeAsn1, _Delete, _Enum, _Compare, _Init, _Clone, _CheckSanity and,
    for CHOICE, _Set<Alternative>), each a one-line call into the engine.
The output is committed; "--check" only verifies that it is current
(scripts/check-generated.sh runs that).

Adding an area (for example the X.509 types):
  1. Write Runtime/common/crypto/<area>.asn1d with "header", "source" and the
     type blocks below (member types must be universal types or types of an
     area generated earlier; see KNOWN_TYPES for how names are formed).
  2. Put the type's own rules in a hand-written source as ordinary named
     functions (DECLHIDDEN, typed record pointers) and name them in the
     description: postdecode=, postclone=, check= on the type line; init=
     (DEFAULT value), decode= (size or bit limits), present= (presence test)
     on a member line.  The generator declares their prototypes.
  3. Run scripts/gen-asn1.py, include the generated header from the area's
     public header, and list the exported names in tests/exports/.

Description syntax ('#' starts a comment; key=value options in any order):
  header <path>                 generated public header
  source <path>                 generated source
  include <header>              extra #include of the generated header
  seqof <Name> <ItemType> [check=f] [postdecode=f] [postclone=f]
                                SEQUENCE OF collection (setof: SET OF)
  sequence <Name> [set] [postdecode=f] [postclone=f] [check=f] [init=record]
                                (init=record: _Init takes the record alone, for
                                types whose Init allocates nothing)
    member   <Field> <Type>                     mandatory
    optional <Field> <Type> tag=N class=0xNN    OPTIONAL with a fixed tag
    optional <Field> <Type> present=f           OPTIONAL with a presence test
    any      <Field> <Type>                     OPTIONAL without a fixed tag
    default  <Field> <Type> tag=N class=0xNN init=f
    explicit <Field> <Type> tag=N               [N] EXPLICIT, always OPTIONAL
    field    <Field> <CType>                    a plain C field of the record that
                                                is not encoded (derived values)
    (any member line but field may add decode=f; a mandatory member may add
     check=f, which checks it in place of its type's CheckSanity and sees the
     owning record)
  end
  choice <Name> [first=N] [check=f] [init=none] [setters=c++]
                                (init=none: no _Init is exported; setters=c++:
                                the _Set<Alternative> functions have C++ linkage,
                                so their symbols carry the argument types)
    alt <Name> <Type> [implicit=N | explicit=N] [field=F] [num=N] [enum=SUFFIX]
                                (enum=: the choice number's name after the
                                prefix, else the upper-cased alternative name)
  end
  kind <Name> <BaseType> tag=N what="TEXT"
                                one kind of a leaf type that several universal
                                tags share (the character strings, the times):
                                the family <Name>_Init, _Clone, _Delete, _Enum,
                                _Compare, _CheckSanity and _DecodeAsn1 over the
                                base type's record.  Delete and Enum are the base
                                type's; the others call the base type's hidden
                                rt<Base>Kind_<Op> helpers (declared here) with the
                                kind's tag, and CheckSanity and DecodeAsn1 also
                                with its name in messages.  A kind can be a
                                member or item type (its record is the base
                                type's); its g_rt<Name>_TypeOps is generated.
"""
import shlex
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Universal types usable as members and items: name -> (record, TYPEOPS symbol).
# A type named RTFoo has the record RTFOO, the functions RTFoo_<Op> and the
# operations g_rtFoo_TypeOps; generated types follow the same rule.
KNOWN_TYPES = ['RTAsn1Core', 'RTAsn1Null', 'RTAsn1Boolean', 'RTAsn1Integer', 'RTAsn1BitString',
               'RTAsn1OctetString', 'RTAsn1ObjId', 'RTAsn1String', 'RTAsn1Time', 'RTAsn1DynType']


# Kinds of a leaf type (see "kind"): name -> base type; filled from every
# description before any output is made, so other areas can use the kinds.
KIND_BASE = {}


def rec(name):
    return KIND_BASE.get(name, name).upper()


def ops(name):
    return 'g_rt' + name[2:] + '_TypeOps'


def desc(name):
    return 'g_rt' + name[2:] + '_Desc'


def c_str(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


class Member:
    def __init__(self, kind, field, typ, opts, lineno):
        self.kind, self.field, self.type, self.opts, self.lineno = kind, field, typ, opts, lineno


class Type:
    def __init__(self, form, name, opts):
        self.form, self.name, self.opts, self.members, self.item = form, name, opts, [], None


def parse_opts(words, lineno, path):
    opts, flags = {}, []
    for w in words:
        if '=' in w:
            k, v = w.split('=', 1)
            opts[k] = v
        else:
            flags.append(w)
    return opts, flags


def num(v):
    return int(v, 0)


def parse(path):
    area = {'header': None, 'source': None, 'includes': [], 'types': []}
    cur = None
    with open(path, encoding='utf-8') as fh:
        for lineno, raw in enumerate(fh, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            w = line.split()
            where = '%s:%d' % (path, lineno)
            if cur is not None:
                if w[0] == 'end':
                    area['types'].append(cur)
                    cur = None
                    continue
                if len(w) < 3:
                    sys.exit('%s: member needs a kind, a name and a type' % where)
                opts, flags = parse_opts(w[3:], lineno, path)
                if flags:
                    sys.exit('%s: unknown words %s' % (where, flags))
                kinds = ('alt',) if cur.form == 'choice' else ('member', 'optional', 'any', 'default', 'explicit', 'field')
                if w[0] not in kinds:
                    sys.exit('%s: unknown member kind %s' % (where, w[0]))
                cur.members.append(Member(w[0], w[1], w[2], opts, lineno))
                continue
            if w[0] in ('header', 'source'):
                area[w[0]] = w[1]
            elif w[0] == 'include':
                area['includes'].append(w[1])
            elif w[0] == 'kind':
                w = shlex.split(line)
                opts, flags = parse_opts(w[3:], lineno, path)
                if flags or 'tag' not in opts or 'what' not in opts:
                    sys.exit('%s: kind needs a name, a base type, tag= and what=' % where)
                t = Type('kind', w[1], opts)
                t.item = w[2]
                area['types'].append(t)
            elif w[0] in ('seqof', 'setof'):
                opts, flags = parse_opts(w[3:], lineno, path)
                if flags:
                    sys.exit('%s: unknown words %s' % (where, flags))
                t = Type(w[0], w[1], opts)
                t.item = w[2]
                area['types'].append(t)
            elif w[0] in ('sequence', 'choice'):
                opts, flags = parse_opts(w[2:], lineno, path)
                form = w[0]
                if 'set' in flags:
                    form = 'set'
                    flags.remove('set')
                if flags:
                    sys.exit('%s: unknown words %s' % (where, flags))
                cur = Type(form, w[1], opts)
            else:
                sys.exit('%s: unknown statement %s' % (where, w[0]))
    if cur is not None:
        sys.exit('%s: missing "end" for %s' % (path, cur.name))
    if not area['header'] or not area['source']:
        sys.exit('%s: "header" and "source" are required' % path)
    return area


def has_init(t):
    return t.opts.get('init') != 'none'


def cxx_setters(t):
    return t.form == 'choice' and t.opts.get('setters') == 'c++'


def proto_lines(t, with_setters=True):
    """The exported prototypes in definition order: the operations (no Init
    for init=none) and, for CHOICE, the setters."""
    R, N = (rec(t.item), t.name) if t.form == 'kind' else (rec(t.name), t.name)
    out = [
        'RTDECL(int)  %s_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, P%s pThis, const char *pszErrorTag) RT_NOEXCEPT' % (N, R),
        'RTDECL(void) %s_Delete(P%s pThis) RT_NOEXCEPT' % (N, R),
        'RTDECL(int)  %s_Enum(P%s pThis, PFNRTASN1ENUMCALLBACK pfnCallback, uint32_t uDepth, void *pvUser) RT_NOEXCEPT' % (N, R),
        'RTDECL(int)  %s_Compare(PC%s pLeft, PC%s pRight) RT_NOEXCEPT' % (N, R, R),
        ('RTDECL(int)  %s_Init(P%s pThis) RT_NOEXCEPT' % (N, R) if t.opts.get('init') == 'record' else
         'RTDECL(int)  %s_Init(P%s pThis, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT' % (N, R)) if has_init(t) else None,
        'RTDECL(int)  %s_Clone(P%s pThis, PC%s pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT' % (N, R, R),
        'RTDECL(int)  %s_CheckSanity(PC%s pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag) RT_NOEXCEPT' % (N, R),
    ]
    out = [o for o in out if o]
    if t.form == 'choice' and with_setters:
        for m in t.members:
            out.append('RTDECL(int)  %s_Set%s(P%s pThis, PC%s pSrc, PCRTASN1ALLOCATORVTABLE pAllocator) RT_NOEXCEPT'
                       % (N, m.field, R, rec(m.type)))
    return out


def choice_layout(t):
    """Numbers, union fields and kinds of the alternatives."""
    first = num(t.opts.get('first', '1'))
    alts, used = [], set()
    for i, m in enumerate(t.members):
        n = num(m.opts['num']) if 'num' in m.opts else first + i
        if n in used or n == 0:
            sys.exit('%s: choice number %d of %s is 0 or used twice' % (t.name, n, m.field))
        used.add(n)
        if 'explicit' in m.opts:
            kind, tag = 'explicit', num(m.opts['explicit'])
            field = m.opts.get('field', 'T%d' % tag)
        elif 'implicit' in m.opts:
            kind, tag = 'implicit', num(m.opts['implicit'])
            field = m.opts.get('field', m.field)
        else:
            kind, tag = 'untagged', 0
            field = m.opts.get('field', m.field)
        alts.append((m, n, kind, tag, field))
    return alts


def xtag_inner(off_inner, m):
    """Offset of what a wrapper enumerates: the inner member's core (a
    dynamic-type value's core is behind its kind field)."""
    if m.type == 'RTAsn1DynType':
        return '%s + RT_UOFFSETOF(RTASN1DYNTYPE, u.Core)' % off_inner
    return off_inner


def gen_header(area, src_rel):
    guard = 'NELK_' + re.sub(r'[^A-Za-z0-9]', '_', os.path.basename(area['header'])).upper()
    L = ['/*',
         ' * Generated by scripts/gen-asn1.py from %s; do not edit.' % src_rel,
         ' *',
         ' * The structured ASN.1 types of this area: their records in declaration',
         ' * order and their exported operations (see the description file).',
         ' */',
         '#ifndef %s' % guard,
         '#define %s' % guard,
         '']
    for inc in area['includes']:
        L.append('#include %s' % inc)
    L += ['', 'RT_C_DECLS_BEGIN', '']
    for t in area['types']:
        R = rec(t.name)
        L.append('/* %s */' % t.name)
        if t.form == 'kind':
            L += [p + ';' for p in proto_lines(t)]
            L.append('')
            continue
        if t.form in ('seqof', 'setof'):
            core = 'SeqCore' if t.form == 'seqof' else 'SetCore'
            L += ['typedef struct %s' % R, '{',
                  '    RTASN1CORE              %s;' % core,
                  '    RTASN1ALLOCATION        Allocation;',
                  '    uint32_t                cItems;',
                  '    P%s%s paItems;' % (rec(t.item), ' ' * max(1, 20 - len(rec(t.item)))),
                  '} %s;' % R]
        elif t.form == 'choice':
            alts = choice_layout(t)
            prefix = t.opts.get('enumprefix', R + 'CHOICE')
            for (m, n, kind, tag, field) in alts:
                if kind == 'explicit':
                    L += ['struct %s_%s' % (R, field), '{',
                          '    RTASN1CORE              CtxTag%d;' % tag,
                          '    %-23s %s;' % (rec(m.type), m.field),
                          '};']
            L += ['typedef enum %s' % prefix, '{', '    %s_INVALID = 0,' % prefix]
            for (m, n, kind, tag, field) in alts:
                L.append('    %s_%s = %d,' % (prefix, m.opts.get('enum', m.field.upper()), n))
            L += ['    %s_END,' % prefix, '    %s_32BIT_HACK = 0x7fffffff' % prefix, '} %s;' % prefix]
            L += ['typedef struct %s' % R, '{',
                  '    RTASN1CORE              Dummy;',
                  '    RTASN1ALLOCATION        Allocation;',
                  '    %-23s enmChoice;' % prefix,
                  '    union',
                  '    {']
            for (m, n, kind, tag, field) in alts:
                typ = 'struct %s_%s *' % (R, field) if kind == 'explicit' else 'P%s ' % rec(m.type)
                L.append('        %sp%s;' % (typ, field))
            L += ['    } u;', '} %s;' % R]
        else:
            core = 'SetCore' if t.form == 'set' else 'SeqCore'
            L += ['typedef struct %s' % R, '{', '    RTASN1CORE              %s;' % core]
            for m in t.members:
                if m.kind == 'explicit':
                    n = num(m.opts['tag'])
                    L += ['    struct', '    {',
                          '        RTASN1CORE          CtxTag%d;' % n,
                          '        %-19s %s;' % (rec(m.type), m.field),
                          '    } T%d;' % n]
                elif m.kind == 'field':
                    L.append('    %-23s %s;' % (m.type, m.field))
                else:
                    L.append('    %-23s %s;' % (rec(m.type), m.field))
            L.append('} %s;' % R)
        L += ['typedef %s *P%s;' % (R, R), 'typedef const %s *PC%s;' % (R, R)]
        L += [p + ';' for p in proto_lines(t, not cxx_setters(t))]
        L.append('')
    L += ['RT_C_DECLS_END', '']
    cxx = [t for t in area['types'] if cxx_setters(t)]
    if cxx:
        L += ['#ifdef __cplusplus', '/* Setters exported with C++ linkage (type-decorated symbol names). */']
        for t in cxx:
            L += [p + ';' for p in proto_lines(t)[len(proto_lines(t, False)):]]
        L += ['#endif', '']
    L += ['#endif /* %s */' % guard, '']
    return '\n'.join(L)


def gen_source(area, src_rel, hdr_include):
    L = ['/*',
         ' * Generated by scripts/gen-asn1.py from %s; do not edit.' % src_rel,
         ' *',
         ' * Descriptors of this area\'s structured ASN.1 types and their exported',
         ' * operations; the operations themselves are the engine\'s.',
         ' */',
         '#include %s' % hdr_include,
         '#include <nelk/err.h>',
         '',
         '#include "common/asn1/asn1-engine.h"',
         '']
    local = [t.name for t in area['types'] if t.form != 'kind']
    L.append('/* Operations of this area\'s types as members and items. */')
    for n in local:
        L.append('extern DECLHIDDEN(const RTASN1TYPEOPS) %s;' % ops(n))
    refs = set()
    for t in area['types']:
        if t.form != 'kind':
            refs.update([t.item] if t.item else [m.type for m in t.members if m.kind != 'field'])
    for n in sorted(refs):
        if n not in local and n not in KNOWN_TYPES:
            L.append('extern DECLHIDDEN(const RTASN1TYPEOPS) %s;' % ops(n))
    L.append('')

    kind_bases = []
    for t in area['types']:
        if t.form == 'kind' and t.item not in kind_bases:
            kind_bases.append(t.item)
    for base in kind_bases:
        B, hlp = rec(base), 'rt' + base[2:] + 'Kind'
        L.append('/* The helpers of the %s kinds. */' % base)
        L.append('DECLHIDDEN(int) %s_Init(P%s pThis, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag);' % (hlp, B))
        L.append('DECLHIDDEN(int) %s_Clone(P%s pThis, PC%s pSrc, PCRTASN1ALLOCATORVTABLE pAllocator, uint8_t uTag);' % (hlp, B, B))
        L.append('DECLHIDDEN(int) %s_Compare(PC%s pLeft, PC%s pRight, uint8_t uTag);' % (hlp, B, B))
        L.append('DECLHIDDEN(int) %s_CheckSanity(PC%s pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag,'
                 ' uint8_t uTag, const char *pszWhat);' % (hlp, B))
        L.append('DECLHIDDEN(int) %s_DecodeAsn1(PRTASN1CURSOR pCursor, uint32_t fFlags, P%s pThis, const char *pszErrorTag,'
                 ' uint8_t uTag, const char *pszWhat);' % (hlp, B))
        L.append('')

    for t in area['types']:
        R, N, low = rec(t.name), t.name, 'rt' + t.name[2:]
        if t.form == 'kind':
            hlp, tag, what = 'rt' + t.item[2:] + 'Kind', num(t.opts['tag']), c_str(t.opts['what'])
            L.append('/* %s: tag %d, %s */' % (N, tag, t.opts['what']))
            L.append('')
            bodies = [
                'return %s_DecodeAsn1(pCursor, fFlags, pThis, pszErrorTag, %d, %s);' % (hlp, tag, what),
                '%s_Delete(pThis);' % t.item,
                'return %s_Enum(pThis, pfnCallback, uDepth, pvUser);' % t.item,
                'return %s_Compare(pLeft, pRight, %d);' % (hlp, tag),
                'return %s_Init(pThis, pAllocator, %d);' % (hlp, tag),
                'return %s_Clone(pThis, pSrc, pAllocator, %d);' % (hlp, tag),
                'return %s_CheckSanity(pThis, fFlags, pErrInfo, pszErrorTag, %d, %s);' % (hlp, tag, what),
            ]
            for proto, body in zip(proto_lines(t), bodies):
                L += [proto, '{', '    ' + body, '}', '']
            L.append('extern DECLHIDDEN(const RTASN1TYPEOPS) %s;' % ops(N))
            L.append('const RTASN1TYPEOPS %s = RTASN1_TYPEOPS_INIT(%s, %s, &g_%s_Vtable);' % (ops(N), N, rec(t.item), t.item))
            L.append('')
            continue
        L.append('/* ' + '-' * 72)
        L.append(' * %s' % N)
        L.append(' * ' + '-' * 72 + ' */')
        L.append('')
        hooks = {}
        for key, proto, thunk_args, call_args in (
                ('postdecode', 'int %s(P%s pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)' % ('%s', R),
                 'void *pv, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag', '(P%s)pv, fFlags, pErrInfo, pszErrorTag' % R),
                ('postclone', 'int %s(P%s pThis, PC%s pSrc, PCRTASN1ALLOCATORVTABLE pAllocator)' % ('%s', R, R),
                 'void *pv, const void *pvSrc, PCRTASN1ALLOCATORVTABLE pAllocator', '(P%s)pv, (PC%s)pvSrc, pAllocator' % (R, R)),
                ('check', 'int %s(PC%s pThis, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag)' % ('%s', R),
                 'const void *pv, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag', '(PC%s)pv, fFlags, pErrInfo, pszErrorTag' % R)):
            fn = t.opts.get(key)
            if fn:
                ret, rest = (proto % fn).split(' ', 1)
                L.append('DECLHIDDEN(%s) %s;' % (ret, rest))
                L.append('static int %s_%sThunk(%s)' % (low, key, thunk_args))
                L.append('{ return %s(%s); }' % (fn, call_args))
                hooks[key] = '%s_%sThunk' % (low, key)
        if hooks:
            L.append('')

        members_sym = 'NULL'
        cmembers = 0
        if t.form in ('sequence', 'set', 'choice'):
            rows = []
            alts = choice_layout(t) if t.form == 'choice' else None
            for i, m in enumerate(t.members):
                if m.kind == 'field':
                    continue
                mlow = '%s_%s' % (low, m.field)
                init = decode = present = 'NULL'
                if 'init' in m.opts:
                    L.append('DECLHIDDEN(int) %s(P%s pMember, PCRTASN1ALLOCATORVTABLE pAllocator);' % (m.opts['init'], rec(m.type)))
                    L.append('static int %s_InitDefaultThunk(void *pv, PCRTASN1ALLOCATORVTABLE pAllocator)' % mlow)
                    L.append('{ return %s((P%s)pv, pAllocator); }' % (m.opts['init'], rec(m.type)))
                    init = '%s_InitDefaultThunk' % mlow
                if 'decode' in m.opts:
                    L.append('DECLHIDDEN(int) %s(PRTASN1CURSOR pCursor, uint32_t fFlags, P%s pThis, const char *pszErrorTag);'
                             % (m.opts['decode'], rec(m.type)))
                    L.append('static int %s_DecodeThunk(PRTASN1CURSOR pCursor, uint32_t fFlags, void *pv, const char *pszErrorTag)' % mlow)
                    L.append('{ return %s(pCursor, fFlags, (P%s)pv, pszErrorTag); }' % (m.opts['decode'], rec(m.type)))
                    decode = '%s_DecodeThunk' % mlow
                if 'present' in m.opts:
                    L.append('DECLHIDDEN(bool) %s(PC%s pThis, PRTASN1CURSOR pCursor);' % (m.opts['present'], R))
                    L.append('static bool %s_IsPresentThunk(const void *pv, PRTASN1CURSOR pCursor)' % mlow)
                    L.append('{ return %s((PC%s)pv, pCursor); }' % (m.opts['present'], R))
                    present = '%s_IsPresentThunk' % mlow
                check_member = None
                if 'check' in m.opts:
                    if m.kind != 'member':
                        sys.exit('%s: check= is for mandatory members (%s)' % (N, m.field))
                    L.append('DECLHIDDEN(int) %s(PC%s pThis, PC%s pMember, uint32_t fFlags, PRTERRINFO pErrInfo, const char *pszErrorTag);'
                             % (m.opts['check'], R, rec(m.type)))
                    L.append('static int %s_CheckThunk(const void *pv, const void *pvMember, uint32_t fFlags, PRTERRINFO pErrInfo,'
                             ' const char *pszErrorTag)' % mlow)
                    L.append('{ return %s((PC%s)pv, (PC%s)pvMember, fFlags, pErrInfo, pszErrorTag); }' % (m.opts['check'], R, rec(m.type)))
                    check_member = '%s_CheckThunk' % mlow
                xtag = xname = ctxname = ctxenum = 'NULL'
                tag, cls, choice_no, off, off_inner, cb_alloc = 0, 0, 0, '0', '0', '0'
                name = m.field
                if t.form == 'choice':
                    (_, choice_no, kind, tag, field) = alts[i]
                    name = 'u.p' + field
                    enmkind = {'untagged': 'RTASN1MEMBER_ALT_UNTAGGED', 'implicit': 'RTASN1MEMBER_ALT_IMPLICIT',
                               'explicit': 'RTASN1MEMBER_ALT_EXPLICIT'}[kind]
                    cb_alloc = 'sizeof(%s)' % rec(m.type)
                    if kind == 'implicit':
                        cls = 0x80
                    if kind == 'explicit':
                        cls = 0xa0
                        wrap = 'struct %s_%s' % (R, field)
                        cb_alloc = 'sizeof(%s)' % wrap
                        off_inner = 'RT_UOFFSETOF(%s, %s)' % (wrap, m.field)
                        xsym = 'g_%s_PCHOICE_XTAG_%s' % (low, m.field)
                        L.append('static const RTASN1XTAGDESC %s =' % xsym)
                        L.append('{')
                        L.append('    { "%s_PCHOICE_XTAG_%s", sizeof(%s), %d, 0x80, { 0, 0 }, rtAsn1XTagVt_Dtor, rtAsn1XTagVt_Enum,'
                                 % (low, m.field, wrap, tag))
                        L.append('      rtAsn1PChoiceXTagVt_Clone, rtAsn1PChoiceXTagVt_Compare, rtAsn1PChoiceXTagVt_CheckSanity, NULL, NULL },')
                        L.append('    %s, "T%d.%s"' % (xtag_inner(off_inner, m), tag, m.field))
                        L.append('};')
                        xtag, xname = '&' + xsym, c_str('T%d' % tag)
                        ctxname, ctxenum = c_str('CtxTag%d' % tag), c_str('T%d.CtxTag%d' % (tag, tag))
                else:
                    enmkind = {'member': 'RTASN1MEMBER_MANDATORY', 'optional': 'RTASN1MEMBER_OPTIONAL',
                               'any': 'RTASN1MEMBER_OPTIONAL_ANY', 'default': 'RTASN1MEMBER_DEFAULT',
                               'explicit': 'RTASN1MEMBER_EXPLICIT'}[m.kind]
                    off = 'RT_UOFFSETOF(%s, %s)' % (R, m.field)
                    if m.kind in ('optional', 'default'):
                        if 'tag' in m.opts:
                            tag, cls = num(m.opts['tag']), num(m.opts.get('class', '0x80'))
                        elif m.kind == 'default' or 'present' not in m.opts:
                            sys.exit('%s: %s needs tag= (and class=)' % (N, m.field))
                    if m.kind == 'default' and 'init' not in m.opts:
                        sys.exit('%s: DEFAULT member %s needs init=' % (N, m.field))
                    if m.kind == 'explicit':
                        tag, cls = num(m.opts['tag']), 0xa0
                        off = 'RT_UOFFSETOF(%s, T%d)' % (R, tag)
                        off_inner = 'RT_UOFFSETOF(%s, T%d.%s) - RT_UOFFSETOF(%s, T%d)' % (R, tag, m.field, R, tag)
                        xsym = 'g_%s_XTAG_%s' % (low, m.field)
                        L.append('static const RTASN1XTAGDESC %s =' % xsym)
                        L.append('{')
                        L.append('    { "%s_XTAG_%s", sizeof(((%s *)0)->T%d), %d, 0x80, { 0, 0 }, rtAsn1XTagVt_Dtor, rtAsn1XTagVt_Enum,'
                                 % (low, m.field, R, tag, tag))
                        L.append('      rtAsn1XTagVt_Clone, rtAsn1XTagVt_Compare, rtAsn1XTagVt_CheckSanity, NULL, NULL },')
                        L.append('    %s, "T%d.%s"' % (xtag_inner(off_inner, m), tag, m.field))
                        L.append('};')
                        xtag, xname = '&' + xsym, c_str('T%d' % tag)
                        ctxname, ctxenum = c_str('CtxTag%d' % tag), c_str('T%d.CtxTag%d' % (tag, tag))
                rows.append('    { %s, %s, %s, &%s, %s, %#x, %#x, %d, %s, %s, %s,\n      %s, %s, %s, %s, %s, %s, %s%s },'
                            % (c_str(name), c_str(m.field), c_str('%s::%s' % (R, m.field)), ops(m.type), enmkind,
                               tag, cls, choice_no, off, off_inner, cb_alloc, xtag, xname, ctxname, ctxenum,
                               init, decode, present, ', ' + check_member if check_member else ''))
            members_sym = 'g_a%s_Members' % (low[0].upper() + low[1:])
            cmembers = len(rows)
            L.append('static const RTASN1MEMBERDESC %s[] =' % members_sym)
            L.append('{')
            L += rows
            L.append('};')
            L.append('')

        form, tag, cls = {'sequence': ('RTASN1TYPEFORM_SEQUENCE', 0x10, 0x20), 'set': ('RTASN1TYPEFORM_SET', 0x11, 0x20),
                          'choice': ('RTASN1TYPEFORM_CHOICE', 0xff, 0xff), 'seqof': ('RTASN1TYPEFORM_SEQOF', 0x10, 0x20),
                          'setof': ('RTASN1TYPEFORM_SETOF', 0x11, 0x20)}[t.form]
        item_ops = '&' + ops(t.item) if t.item else 'NULL'
        item_tag = c_str(R + '::paItems[#]') if t.item else 'NULL'
        L.append('extern DECLHIDDEN(const RTASN1TYPEDESC) %s;' % desc(N))
        L.append('const RTASN1TYPEDESC %s =' % desc(N))
        L.append('{')
        L.append('    { "%s", sizeof(%s), %#x, %#x, { 0, 0 }, rtAsn1TypeVt_Dtor, rtAsn1TypeVt_Enum, rtAsn1TypeVt_Clone,' % (N, R, tag, cls))
        L.append('      rtAsn1TypeVt_Compare, rtAsn1TypeVt_CheckSanity, NULL, NULL },')
        L.append('    %s, "%s", %s, %d, %s, %s,' % (form, R, members_sym, cmembers, item_ops, item_tag))
        L.append('    %s, %s, %s' % (hooks.get('postdecode', 'NULL'), hooks.get('postclone', 'NULL'), hooks.get('check', 'NULL')))
        L.append('};')
        if not has_init(t):
            L.append('static int %s_InitForOps(P%s pThis, PCRTASN1ALLOCATORVTABLE pAllocator)' % (low, R))
            L.append('{ return rtAsn1Type_Init(&%s, pThis, pAllocator); }' % desc(N))
            L.append('const RTASN1TYPEOPS %s = RTASN1_TYPEOPS_INIT_EX(%s, %s, &%s.Vtable, %s_InitForOps);' % (ops(N), N, R, desc(N), low))
        elif t.opts.get('init') == 'record':
            L.append('static int %s_InitForOps(P%s pThis, PCRTASN1ALLOCATORVTABLE)' % (low, R))
            L.append('{ return %s_Init(pThis); }' % N)
            L.append('const RTASN1TYPEOPS %s = RTASN1_TYPEOPS_INIT_EX(%s, %s, &%s.Vtable, %s_InitForOps);' % (ops(N), N, R, desc(N), low))
        else:
            L.append('const RTASN1TYPEOPS %s = RTASN1_TYPEOPS_INIT(%s, %s, &%s.Vtable);' % (ops(N), N, R, desc(N)))
        if t.form == 'choice':
            L.append('static_assert(RT_UOFFSETOF(%s, Allocation) == RT_UOFFSETOF(RTASN1CHOICEHDR, Allocation)'
                     ' && RT_UOFFSETOF(%s, enmChoice) == RT_UOFFSETOF(RTASN1CHOICEHDR, enmChoice)'
                     ' && RT_UOFFSETOF(%s, u) == RT_UOFFSETOF(RTASN1CHOICEHDR, pvAlt), "CHOICE layout");' % (R, R, R))
        elif t.form in ('seqof', 'setof'):
            L.append('static_assert(RT_UOFFSETOF(%s, cItems) == RT_UOFFSETOF(RTASN1COLLECTIONHDR, cItems)'
                     ' && RT_UOFFSETOF(%s, paItems) == RT_UOFFSETOF(RTASN1COLLECTIONHDR, paItems), "collection layout");' % (R, R))
        L.append('')
        bodies = [
            'return rtAsn1Type_DecodeAsn1(&%s, pCursor, fFlags, pThis, pszErrorTag);' % desc(N),
            'rtAsn1Type_Delete(&%s, pThis);' % desc(N),
            'return rtAsn1Type_Enum(&%s, pThis, pfnCallback, uDepth, pvUser);' % desc(N),
            'return rtAsn1Type_Compare(&%s, pLeft, pRight);' % desc(N),
            'return rtAsn1Type_Init(&%s, pThis, %s);' % (desc(N), 'NULL' if t.opts.get('init') == 'record' else 'pAllocator')
            if has_init(t) else None,
            'return rtAsn1Type_Clone(&%s, pThis, pSrc, pAllocator);' % desc(N),
            'return rtAsn1Type_CheckSanity(&%s, pThis, fFlags, pErrInfo, pszErrorTag);' % desc(N),
        ]
        bodies = [b for b in bodies if b]
        if t.form == 'choice':
            for i, m in enumerate(t.members):
                bodies.append('return rtAsn1Type_SetChoice(&%s, pThis, %d, pSrc, pAllocator);' % (desc(N), i))
        for proto, body in zip(proto_lines(t), bodies):
            L.append(proto)
            L.append('{')
            L.append('    ' + body)
            L.append('}')
            L.append('')
    return '\n'.join(L)


def outputs():
    results = []
    areas = []
    for base in ('Runtime', 'tests'):
        for root, dirs, files in os.walk(os.path.join(TOP, base)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith('.asn1d'):
                    path = os.path.join(root, f)
                    area = parse(path)
                    areas.append((path, area))
                    for t in area['types']:
                        if t.form == 'kind':
                            KIND_BASE[t.name] = t.item
    for path, area in areas:
        rel = os.path.relpath(path, TOP)
        hdr_path = os.path.join(TOP, area['header'])
        if area['header'].startswith('include/'):
            hdr_include = '<%s>' % area['header'][len('include/'):]
        else:
            hdr_include = '"%s"' % os.path.relpath(hdr_path, os.path.dirname(os.path.join(TOP, area['source'])))
        results.append((hdr_path, gen_header(area, rel)))
        results.append((os.path.join(TOP, area['source']), gen_source(area, rel, hdr_include)))
    return results


def main():
    check = '--check' in sys.argv[1:]
    stale = []
    for path, text in outputs():
        old = None
        if os.path.exists(path):
            with open(path, encoding='utf-8') as fh:
                old = fh.read()
        if old != text:
            if check:
                stale.append(os.path.relpath(path, TOP))
            else:
                with open(path, 'w', encoding='utf-8') as fh:
                    fh.write(text)
    if stale:
        sys.exit('gen-asn1.py: stale generated files (run scripts/gen-asn1.py): ' + ', '.join(stale))


if __name__ == '__main__':
    main()
