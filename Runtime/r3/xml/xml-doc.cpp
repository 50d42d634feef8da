/*
 * XML documents and their parsers and writers: the document object over a
 * libxml2 document and its node tree, parsing from memory and from files,
 * serialising to memory and to files (with the safe save through "-tmp" and
 * "-prev" files), the process-wide lock around all libxml2 parsing and
 * saving, and the layer's set-up at load and clean-up at exit.
 */
#include "xml-internal.h"
#include "internal/xmlquiet.h"

#include <nelk/critsect.h>
#include <nelk/dir.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xml
{

/*
 * Layer globals.
 */

/** The lock around all libxml2 parsing and saving in the process. */
static RTCRITSECT               g_XmlGlobalCritSect;
/** libxml2's external entity loader as found at start-up. */
static xmlExternalEntityLoader  g_pfnXmlDefaultEntityLoader = NULL;

static void xmlLayerAtExit(void)
{
    xmlCleanupParser();
    RTCritSectDelete(&g_XmlGlobalCritSect);
}

/** Sets the layer up when the library is loaded. */
static struct XmlLayerInit
{
    XmlLayerInit()
    {
        RTCritSectInit(&g_XmlGlobalCritSect);
        xmlCheckVersion(20902);
        xmlInitParser();
        g_pfnXmlDefaultEntityLoader = xmlGetExternalEntityLoader();
        atexit(xmlLayerAtExit);
    }
} g_XmlLayerInit;

/** The parse options of both parsers. */
static const int g_fXmlParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_HUGE;


/*
 * Entity expansion guard.
 *
 * A reference to a declared entity in an attribute value is expanded once
 * for checking, and each reference within the entity's text again, without
 * any limit under XML_PARSE_HUGE: ten entities of ten references to the one
 * before (600 bytes) made libxml2 build a gigabyte string over 20 seconds,
 * and one more entity ten times that.  The parsers' entity look-up therefore
 * counts the text of every entity looked up inside another entity's text
 * while an attribute value (or an attribute's default) is read, and stops
 * the parse as libxml2 itself does for amplified references without
 * XML_PARSE_HUGE, once that text exceeds a budget in proportion to the
 * document read so far.  References in element content are parsed once per
 * entity and are not counted.
 *
 * An element type may have one ID attribute; each further one that a
 * declaration adds makes libxml2 report every extra one declared before, so
 * 2,000 of them (35 KB) took 4 seconds and 10,000 over a minute.  Past 64
 * ID attributes of one element type (declarations of the same attribute
 * again count once), which no valid document has, the parse is stopped with
 * libxml2's error for the condition.
 *
 * libxml2 also keeps the default values of declared attributes at a cost
 * that grows with their number: 20,000 took 1.4 seconds, 40,000 (1.1 MB)
 * eleven and 80,000 over a minute.  Past 8,192 declarations with a default
 * value the parse is stopped as well.
 */

/** ID attributes one element type may declare before the parse is stopped. */
#define XML_ID_ATTRIBUTES_PER_ELEMENT 64
/** Attribute declarations with a default value a document may hold before the parse is stopped. */
#define XML_ATTRIBUTE_DEFAULTS_MAX    8192

/** Entity text that nested look-ups may walk per byte of the document read so far. */
#define XML_ENTITY_TEXT_PER_BYTE    16
/** Entity text that nested look-ups may walk in any document. */
#define XML_ENTITY_TEXT_BASE        (4 * 1024 * 1024)

/*
 * Namespace look-up guard.
 *
 * Under XML_PARSE_HUGE libxml2 does not limit the depth, and its namespace
 * look-ups then cost in proportion to depth or to the declarations in scope,
 * for every element and prefixed attribute:
 *  - the parser finds an element's namespace (also that of an unprefixed
 *    one: the default) and each prefixed attribute's by a search of its
 *    stack of declarations in scope from the last one down to the nearest
 *    declaration of the prefix, or through all of them;
 *  - the tree builder finds them again by a walk up the tree, from the
 *    element's parent (from the element itself for an attribute), looking at
 *    every declaration on each element passed and, above the start, at the
 *    element's own namespace, down to the first one with the prefix; the
 *    "xml" prefix is answered at once;
 *  - each attribute is appended to the element's list by a walk of the list,
 *    and the parser compares every attribute (the defaulted ones of the DTD
 *    too), and every declaration, of a start tag with those before it;
 *  - the first reference to an entity in content has the entity's text
 *    parsed by a context of its own, handed a copy of every declaration in
 *    scope.
 * A prefixed attribute on each of 40,000 nested unprefixed elements (600 KB)
 * took 3 seconds and at twice that a minute; 40,000 nested declarations
 * followed by 40,000 prefixed elements (1.2 MB) 35 seconds; 40,000
 * declarations on the root followed by 40,000 elements named with the last
 * prefix (900 KB) 6 seconds; 5,000 start tags of an element type with 4,000
 * defaulted attributes (83 KB) 56 seconds.
 *
 * The parsers' start and end of element therefore keep, per prefix, the
 * depths that declare it and the open elements named with it, which give
 * the steps of each of those searches at constant cost, and charge them
 * (tree-walk steps XML_NS_TREE_STEP_COST times: they touch a node and
 * compare strings, where the parser's compare pointers in one array) before
 * libxml2's tree builder runs for the element; the entity look-up charges
 * the copies of the declarations.  Past a budget of
 * XML_NS_COST_PER_BYTE per document byte read so far plus XML_NS_COST_BASE
 * the parse is stopped.  Ordinary documents stay far below it.  A look-up
 * costs at most the declarations in scope, and up the tree the elements
 * (with their declarations) between the use and the nearest declaration or
 * element of the same prefix.  Twenty namespaces declared at the root, with
 * every element (six bytes or more, "<p:a/>") named with any of them, cost
 * at most 20 + 8 x 21 units per element, 31 per byte; a hundred namespaces
 * with elements of twelve bytes or more at most 75 per byte, and measured
 * 18 for a 1 MB document of 40,000 such elements in a hundred namespaces.
 * SOAP and OVF-like documents measured one or two units per byte, and deep
 * documents cost a few units per element when their elements have no
 * prefix, are named like their parent or are in a default namespace
 * (80,000 levels of each: 0.1 to 2.4 per byte).  The base alone lets a
 * prefixed attribute sit on each of 4,000 nested unprefixed elements.  At
 * the limit (about 190 million units at 1 MB) a hostile document's look-ups
 * take a quarter of a second or less per megabyte: a parser step takes
 * about a nanosecond, a tree step three to ten.
 *
 * The parser's comparisons within one start tag (of its attributes, and of
 * its declarations, with each other) are made before any hook is called;
 * they are charged, so that the tree builder's walks of a long attribute
 * list and further such tags stop the parse.
 */

/** Cost units a document may spend on namespace look-ups per byte read so far. */
#define XML_NS_COST_PER_BYTE        128
/** Cost units any document may spend on namespace look-ups. */
#define XML_NS_COST_BASE            (UINT64_C(64) * 1024 * 1024)
/** Cost units of one step of the tree builder's walks (one of the parser's steps is one). */
#define XML_NS_TREE_STEP_COST       8

/** No record: the end of a prefix's chain. */
#define XML_NS_NIL                  UINT32_MAX

/** One prefix's nearest declaration in scope and nearest open element named
    with it: the tops of its chains through the guard's stacks. */
struct XmlNsPrefixScope
{
    uint32_t idxDecl = XML_NS_NIL;
    uint32_t idxUser = XML_NS_NIL;
};

/** Hash of prefixes looked up by view. */
struct XmlNsPrefixHash
{
    using is_transparent = void;
    size_t operator()(std::string_view sv) const noexcept { return std::hash<std::string_view>()(sv); }
};

/** What the namespace guard keeps during one parse. */
struct XmlNsGuard
{
    struct Level
    {
        /** Tree steps of a walk through this element and all above it (declarations plus one each). */
        uint64_t          cStepsToRoot;
        /** Declarations on this element. */
        uint32_t          cDecls;
        /** The scope whose users this element joined, if any. */
        XmlNsPrefixScope *pUserScope;
    };
    /** A declaration in scope. */
    struct Decl
    {
        XmlNsPrefixScope *pScope;
        /** Depth of the declaring element. */
        uint32_t          uDepth;
        /** Position of the declaration among the declaring element's ones (1-based). */
        uint32_t          uPos;
        /** The prefix's declaration before this one. */
        uint32_t          idxPrev;
    };
    /** An open element whose namespace has a prefix (or is the default one). */
    struct User
    {
        uint32_t          uDepth;
        /** The prefix's open element before this one. */
        uint32_t          idxPrev;
    };
    /** The open elements, root first. */
    std::vector<Level>              Levels;
    /** The declarations in scope, in the parser's order. */
    std::vector<Decl>               Decls;
    /** The open elements with a namespace, root first. */
    std::vector<User>               Users;
    /** The unprefixed (default namespace) scope. */
    XmlNsPrefixScope                Default;
    /** The prefixed scopes. */
    std::unordered_map<std::string, XmlNsPrefixScope, XmlNsPrefixHash, std::equal_to<>> Prefixes;
    /** The scopes last found for the document parser's prefix strings. */
    struct CacheEntry
    {
        const xmlChar          *pszPrefix;
        XmlNsPrefixScope       *pScope;
    }                               aCache[256];    /* xmlNsCacheSlot gives 0..255 */
    /** Cost units charged so far. */
    uint64_t                        cCost;
};

/** What the guarded entity look-up counts during one parse (the parser context's user data). */
struct XmlEntityGuard
{
    /** The context of the parse (inside an entity's text the hooks see another). */
    xmlParserCtxtPtr pCtxt;
    uint64_t cbEntityText;
    bool     fStopped;
    /** The error the stop recorded (owns its strings). */
    xmlError Err;
    /** Attribute declarations with a default value so far. */
    unsigned                        cAttributeDefaults;
    /** The ID attributes declared so far ("element\0attribute"), and their number per element type. */
    std::set<std::string>           IdAttributes;
    std::map<std::string, unsigned> IdAttributeCounts;
    /** The namespace look-up guard's state. */
    XmlNsGuard                      Ns;
};

/** Stops a parse with an error of libxml2's parser or validity domain; the
    parser may record errors of its own on the way out, and the guard's scope
    puts this one back when the parse returns. */
static void xmlGuardStop(xmlParserCtxtPtr pCtxt, XmlEntityGuard *pGuard, int iDomain, int iCode, const char *pszMessage)
{
    xmlParserInputPtr const pInput = pCtxt->input;
    xmlError Err;
    memset(&Err, 0, sizeof(Err));
    Err.domain  = iDomain;
    Err.code    = iCode;
    Err.level   = XML_ERR_FATAL;
    Err.message = const_cast<char *>(pszMessage);
    /* Inside an entity's text the input has no name of its own: the document's then. */
    const char *pszFile = pInput ? pInput->filename : NULL;
    if (!pszFile && pCtxt->myDoc)
        pszFile = (const char *)pCtxt->myDoc->URL;
    Err.file    = const_cast<char *>(pszFile);
    Err.line    = pInput ? pInput->line : 0;
    Err.int2    = pInput ? pInput->col : 0;
    xmlCopyError(&Err, &pGuard->Err);
    pGuard->fStopped  = true;
    pCtxt->wellFormed = 0;
    xmlStopParser(pCtxt);
}

/** Whether a guard's count is within its budget: so much per byte of the input
    read so far, plus a base. */
static bool xmlGuardWithinBudget(xmlParserInputPtr pInput, uint64_t cCount, uint64_t cPerByte, uint64_t cBase)
{
    uint64_t const cbRead = pInput ? pInput->consumed + (uint64_t)(pInput->cur - pInput->base) : 0;
    return cCount <= cbRead * cPerByte + cBase;
}

/** Charges cost units to the namespace guard; false when the budget is spent
    (the parse is then stopped). */
static bool xmlNsCharge(xmlParserCtxtPtr pCtxt, XmlEntityGuard *pGuard, uint64_t cUnits)
{
    pGuard->Ns.cCost += cUnits;
    if (xmlGuardWithinBudget(pGuard->pCtxt->input, pGuard->Ns.cCost, XML_NS_COST_PER_BYTE, XML_NS_COST_BASE))
        return true;
    xmlGuardStop(pCtxt, pGuard, XML_FROM_NAMESPACE, XML_ERR_USER_STOP,
                 "Namespace and attribute look-ups too costly for the document size\n");
    return false;
}

/** The parsers' entity look-up: libxml2's own, counting nested look-ups. */
static xmlEntityPtr xmlGuardedGetEntity(void *pvCtxt, const xmlChar *pszName)
{
    xmlParserCtxtPtr pCtxt  = static_cast<xmlParserCtxtPtr>(pvCtxt);
    XmlEntityGuard  *pGuard = static_cast<XmlEntityGuard *>(pCtxt->_private);
    if (pGuard && pGuard->fStopped)
        return NULL;
    xmlEntityPtr pEntity = xmlSAX2GetEntity(pvCtxt, pszName);

    /* The first reference to an internal entity in content has its text
       parsed by a context of its own, which is handed a copy of every
       namespace declaration in scope. */
    if (   pEntity
        && pGuard
        && pEntity->etype == XML_INTERNAL_GENERAL_ENTITY
        && pEntity->checked == 0
        && pCtxt->inSubset == 0
        && pCtxt->instate != XML_PARSER_ATTRIBUTE_VALUE
        && !xmlNsCharge(pCtxt, pGuard, (uint64_t)(pCtxt->nsNr > 0 ? pCtxt->nsNr / 2 : 0) + 1))
        return NULL;

    if (   !pEntity
        || !pGuard
        || pCtxt->depth <= 0
        || pCtxt->instate != XML_PARSER_ATTRIBUTE_VALUE
        || pEntity->etype != XML_INTERNAL_GENERAL_ENTITY)
        return pEntity;

    pGuard->cbEntityText += (uint64_t)(pEntity->length > 0 ? pEntity->length : 0) + 1;
    if (xmlGuardWithinBudget(pCtxt->input, pGuard->cbEntityText, XML_ENTITY_TEXT_PER_BYTE, XML_ENTITY_TEXT_BASE))
        return pEntity;

    /* Fail the parse with libxml2's error for amplified references. */
    xmlGuardStop(pCtxt, pGuard, XML_FROM_PARSER, XML_ERR_ENTITY_LOOP, "Detected an entity reference loop\n");
    return NULL;
}

/** The parsers' attribute declaration: libxml2's own, counting the ID attributes of each element type. */
static void xmlGuardedAttributeDecl(void *pvCtxt, const xmlChar *pszElem, const xmlChar *pszFullName, int iType,
                                    int iDef, const xmlChar *pszDefault, xmlEnumerationPtr pTree)
{
    xmlParserCtxtPtr pCtxt  = static_cast<xmlParserCtxtPtr>(pvCtxt);
    XmlEntityGuard  *pGuard = static_cast<XmlEntityGuard *>(pCtxt->_private);
    if (   pGuard
        && pszDefault
        && (iDef == XML_ATTRIBUTE_NONE || iDef == XML_ATTRIBUTE_FIXED)
        && (pGuard->fStopped || ++pGuard->cAttributeDefaults > XML_ATTRIBUTE_DEFAULTS_MAX))
    {
        if (!pGuard->fStopped)
            xmlGuardStop(pCtxt, pGuard, XML_FROM_PARSER, XML_ERR_USER_STOP, "Too many attribute defaults declared\n");
        if (pTree)
            xmlFreeEnumeration(pTree);
        return;
    }
    if (pGuard && iType == XML_ATTRIBUTE_ID && pszElem)
    {
        bool fTooMany = pGuard->fStopped;
        if (!fTooMany)
        {
            try
            {
                std::string strElem((const char *)pszElem);
                std::string strKey(strElem);
                strKey.push_back('\0');
                strKey.append(pszFullName ? (const char *)pszFullName : "");
                if (pGuard->IdAttributes.insert(strKey).second)
                    fTooMany = ++pGuard->IdAttributeCounts[strElem] > XML_ID_ATTRIBUTES_PER_ELEMENT;
            }
            catch (...)
            {
                fTooMany = true;
            }
        }
        if (fTooMany)
        {
            if (!pGuard->fStopped)
            {
                char *pszMsg = NULL;
                RTStrAPrintf(&pszMsg, "Element %s has too many ID attributes defined : %s\n",
                             (const char *)pszElem, pszFullName ? (const char *)pszFullName : "");
                xmlGuardStop(pCtxt, pGuard, XML_FROM_VALID, XML_DTD_MULTIPLE_ID,
                             pszMsg ? pszMsg : "Element has too many ID attributes defined\n");
                RTStrFree(pszMsg);
            }
            if (pTree)
                xmlFreeEnumeration(pTree);
            return;
        }
    }
    xmlSAX2AttributeDecl(pvCtxt, pszElem, pszFullName, iType, iDef, pszDefault, pTree);
}

/** The cache slot of a prefix string (the parser packs its strings a few bytes apart). */
static inline size_t xmlNsCacheSlot(const xmlChar *pszPrefix)
{
    return (size_t)(((uint64_t)(uintptr_t)pszPrefix * UINT64_C(0x9e3779b97f4a7c15)) >> 56);
}

static XmlNsPrefixScope &xmlNsScopeSlow(XmlNsGuard &rNs, const xmlChar *pszPrefix, bool fCache);

/** The scope of a prefix (null: the default namespace), made on first use;
    fCache: the prefix string is the document's parser's, which keeps its
    strings until the parse ends (one per text, so the few a document uses
    are found again by address). */
static inline XmlNsPrefixScope &xmlNsScope(XmlNsGuard &rNs, const xmlChar *pszPrefix, bool fCache)
{
    if (!pszPrefix)
        return rNs.Default;
    XmlNsGuard::CacheEntry const &rEntry = rNs.aCache[xmlNsCacheSlot(pszPrefix)];
    if (fCache && rEntry.pszPrefix == pszPrefix)
        return *rEntry.pScope;
    return xmlNsScopeSlow(rNs, pszPrefix, fCache);
}

/** xmlNsScope's look-up by the prefix text. */
static XmlNsPrefixScope &xmlNsScopeSlow(XmlNsGuard &rNs, const xmlChar *pszPrefix, bool fCache)
{
    XmlNsGuard::CacheEntry &rEntry = rNs.aCache[xmlNsCacheSlot(pszPrefix)];
    std::string_view const svPrefix((const char *)pszPrefix);
    auto it = rNs.Prefixes.find(svPrefix);
    if (it == rNs.Prefixes.end())
        it = rNs.Prefixes.emplace(std::string(svPrefix), XmlNsPrefixScope()).first;
    if (fCache)
    {
        rEntry.pszPrefix = pszPrefix;
        rEntry.pScope    = &it->second;
    }
    return it->second;
}

/** Whether a prefix is "xml", which both look-ups answer at once. */
static bool xmlNsIsXmlPrefix(const xmlChar *pszPrefix)
{
    return pszPrefix && pszPrefix[0] == 'x' && pszPrefix[1] == 'm' && pszPrefix[2] == 'l' && !pszPrefix[3];
}

/** Steps of the parser's search of its declarations in scope, from the last down to the prefix's. */
static uint64_t xmlNsStackSteps(const XmlNsGuard &rNs, const XmlNsPrefixScope &rScope)
{
    size_t const cInScope = rNs.Decls.size();
    if (rScope.idxDecl == XML_NS_NIL)
        return cInScope + 1;
    return cInScope - rScope.idxDecl;
}

/** Steps of the tree builder's walk for a prefix from the element at depth uStart upwards: every
    declaration on each element passed, and above the start the element's own namespace, until the
    nearest declaration of the prefix or the nearest element named with it. */
static uint64_t xmlNsTreeSteps(const XmlNsGuard &rNs, const XmlNsPrefixScope &rScope, uint32_t uStart)
{
    int64_t const iDecl = rScope.idxDecl == XML_NS_NIL ? -1 : (int64_t)rNs.Decls[rScope.idxDecl].uDepth;
    uint32_t idxUser = rScope.idxUser;                  /* at most the element and its parent are skipped */
    while (idxUser != XML_NS_NIL && rNs.Users[idxUser].uDepth >= uStart)
        idxUser = rNs.Users[idxUser].idxPrev;
    int64_t const iUser = idxUser == XML_NS_NIL ? -1 : (int64_t)rNs.Users[idxUser].uDepth;
    int64_t const iStop = iDecl > iUser ? iDecl : iUser;
    if (iStop > (int64_t)uStart)                        /* declared on the element itself: found at once */
        return 1;
    uint64_t const cAbove = iStop >= 0 ? rNs.Levels[(size_t)iStop].cStepsToRoot : 0;
    uint64_t cSteps = rNs.Levels[uStart].cStepsToRoot - cAbove;
    if (iStop < 0)
        cSteps += 1;                                    /* the document node ends the walk */
    else if (iStop == iDecl)
        cSteps += rNs.Decls[rScope.idxDecl].uPos;
    else
        cSteps += rNs.Levels[(size_t)iStop].cDecls + 1;
    return cSteps;
}

/** Charges the namespace look-ups of an element about to be built; false when
    the budget is spent (the parse is then stopped). */
static bool xmlNsChargeElement(xmlParserCtxtPtr pCtxt, XmlEntityGuard *pGuard, const xmlChar *pszPrefix,
                               const xmlChar *pszUri, int cNamespaces, const xmlChar **papszNamespaces,
                               int cAttributes, int cDefaulted, const xmlChar **papszAttributes)
{
    XmlNsGuard &rNs = pGuard->Ns;
    /* An entity's text is parsed by a context of its own, whose strings may
       go with it (and their addresses be used again for others). */
    bool const fCache = pCtxt->dict == pGuard->pCtxt->dict;
    uint32_t const uDepth = (uint32_t)rNs.Levels.size();
    uint32_t const cDecls = cNamespaces > 0 ? (uint32_t)cNamespaces : 0;
    uint64_t const cAttrs = cAttributes > 0 ? (uint64_t)cAttributes : 0;
    uint64_t const cGiven = cAttrs - (cDefaulted > 0 && (uint64_t)cDefaulted <= cAttrs ? (uint64_t)cDefaulted : 0);

    /* The element's level and its declarations come into scope first: the
       parser has pushed them before its look-ups, and the tree builder looks
       at them first for the attributes. */
    uint64_t const cAbove = uDepth ? rNs.Levels[uDepth - 1].cStepsToRoot : 0;
    rNs.Levels.push_back(XmlNsGuard::Level{ cAbove + cDecls + 1, cDecls, NULL });
    bool fOwnPrefix = false;
    for (uint32_t i = 0; i < cDecls; i++)
    {
        const xmlChar *pszDeclared = papszNamespaces[2 * i];
        XmlNsPrefixScope &rScope = xmlNsScope(rNs, pszDeclared, fCache);
        rNs.Decls.push_back(XmlNsGuard::Decl{ &rScope, uDepth, i + 1, rScope.idxDecl });
        rScope.idxDecl = (uint32_t)rNs.Decls.size() - 1;
        if (   pszDeclared == pszPrefix
            || (pszDeclared && pszPrefix && !strcmp((const char *)pszDeclared, (const char *)pszPrefix)))
            fOwnPrefix = true;
    }

    /* The parser's comparisons within the start tag: declarations, attributes,
       and the defaulted attributes against those given. */
    uint64_t cParser = 0;
    uint64_t cTree   = 0;
    if (cDecls > 1 || cAttrs > 1)
    {
        cParser = (uint64_t)cDecls * cDecls / 2 + cAttrs * cAttrs / 2 + (cAttrs - cGiven) * cGiven;
        cTree   = cGiven * cGiven / 2;
    }

    /* The element's namespace. */
    if (!xmlNsIsXmlPrefix(pszPrefix))
    {
        XmlNsPrefixScope &rScope = xmlNsScope(rNs, pszPrefix, fCache);
        cParser += xmlNsStackSteps(rNs, rScope);
        if (pszUri && !fOwnPrefix)
            cTree += uDepth ? xmlNsTreeSteps(rNs, rScope, uDepth - 1) : 1;
        if (pszUri)
        {
            rNs.Users.push_back(XmlNsGuard::User{ uDepth, rScope.idxUser });
            rScope.idxUser = (uint32_t)rNs.Users.size() - 1;
            rNs.Levels.back().pUserScope = &rScope;
        }
    }

    /* The prefixed attributes' namespaces; defaulted ones are not built. */
    for (uint64_t i = 0; i < cAttrs; i++)
    {
        const xmlChar *pszAttrPrefix = papszAttributes[i * 5 + 1];
        if (!pszAttrPrefix || xmlNsIsXmlPrefix(pszAttrPrefix))
            continue;
        XmlNsPrefixScope &rScope = xmlNsScope(rNs, pszAttrPrefix, fCache);
        cParser += xmlNsStackSteps(rNs, rScope);
        if (i < cGiven)
            cTree += xmlNsTreeSteps(rNs, rScope, uDepth);
    }

    return xmlNsCharge(pCtxt, pGuard, cParser + cTree * XML_NS_TREE_STEP_COST);
}

/** The parsers' start of element: libxml2's own, after the namespace guard charged it. */
static void xmlGuardedStartElementNs(void *pvCtxt, const xmlChar *pszLocalName, const xmlChar *pszPrefix,
                                     const xmlChar *pszUri, int cNamespaces, const xmlChar **papszNamespaces,
                                     int cAttributes, int cDefaulted, const xmlChar **papszAttributes)
{
    xmlParserCtxtPtr pCtxt  = static_cast<xmlParserCtxtPtr>(pvCtxt);
    XmlEntityGuard  *pGuard = static_cast<XmlEntityGuard *>(pCtxt->_private);
    if (pGuard)
    {
        if (pGuard->fStopped)
            return;
        bool fGo;
        try
        {
            fGo = xmlNsChargeElement(pCtxt, pGuard, pszPrefix, pszUri, cNamespaces, papszNamespaces,
                                     cAttributes, cDefaulted, papszAttributes);
        }
        catch (...)
        {
            xmlGuardStop(pCtxt, pGuard, XML_FROM_PARSER, XML_ERR_NO_MEMORY, "Memory allocation failed\n");
            fGo = false;
        }
        if (!fGo)
            return;
    }
    xmlSAX2StartElementNs(pvCtxt, pszLocalName, pszPrefix, pszUri, cNamespaces, papszNamespaces,
                          cAttributes, cDefaulted, papszAttributes);
}

/** The parsers' end of element: libxml2's own, and the element's declarations and name leave the guard's scopes. */
static void xmlGuardedEndElementNs(void *pvCtxt, const xmlChar *pszLocalName, const xmlChar *pszPrefix,
                                   const xmlChar *pszUri)
{
    xmlParserCtxtPtr pCtxt  = static_cast<xmlParserCtxtPtr>(pvCtxt);
    XmlEntityGuard  *pGuard = static_cast<XmlEntityGuard *>(pCtxt->_private);
    if (pGuard)
    {
        if (pGuard->fStopped)
            return;
        XmlNsGuard &rNs = pGuard->Ns;
        if (!rNs.Levels.empty())
        {
            XmlNsGuard::Level const &rLevel = rNs.Levels.back();
            for (uint32_t i = 0; i < rLevel.cDecls && !rNs.Decls.empty(); i++)
            {
                rNs.Decls.back().pScope->idxDecl = rNs.Decls.back().idxPrev;
                rNs.Decls.pop_back();
            }
            if (rLevel.pUserScope && !rNs.Users.empty())
            {
                rLevel.pUserScope->idxUser = rNs.Users.back().idxPrev;
                rNs.Users.pop_back();
            }
            rNs.Levels.pop_back();
        }
    }
    xmlSAX2EndElementNs(pvCtxt, pszLocalName, pszPrefix, pszUri);
}

/** Installs the guard on a parser context for one parse and takes it off again. */
class XmlEntityGuardScope
{
public:
    explicit XmlEntityGuardScope(xmlParserCtxtPtr pCtxt)
        : m_pCtxt(pCtxt)
    {
        m_Guard.pCtxt              = pCtxt;
        m_Guard.cbEntityText       = 0;
        m_Guard.fStopped           = false;
        m_Guard.cAttributeDefaults = 0;
        m_Guard.Ns.cCost           = 0;
        memset(m_Guard.Ns.aCache, 0, sizeof(m_Guard.Ns.aCache));
        memset(&m_Guard.Err, 0, sizeof(m_Guard.Err));
        m_pCtxt->sax->getEntity      = xmlGuardedGetEntity;
        m_pCtxt->sax->attributeDecl  = xmlGuardedAttributeDecl;
        m_pCtxt->sax->startElementNs = xmlGuardedStartElementNs;
        m_pCtxt->sax->endElementNs   = xmlGuardedEndElementNs;
        m_pCtxt->_private = &m_Guard;
    }
    ~XmlEntityGuardScope()
    {
        m_pCtxt->_private = NULL;
        xmlResetError(&m_Guard.Err);
    }

    /** The parse's result: nothing, with the guard's error as the context's
        last one, when the guard stopped it. */
    xmlDoc *result(xmlDoc *pLibDoc)
    {
        if (!m_Guard.fStopped)
            return pLibDoc;
        if (pLibDoc)
            xmlFreeDoc(pLibDoc);
        xmlCopyError(&m_Guard.Err, &m_pCtxt->lastError);
        return NULL;
    }

private:
    xmlParserCtxtPtr m_pCtxt;
    XmlEntityGuard   m_Guard;
};


/*
 * GlobalLock.
 */

struct GlobalLock::Data
{
    /** The loader to put back; null when none was replaced. */
    xmlExternalEntityLoader pfnOldLoader;
    PRTCRITSECT             pCritSect;
    bool                    fLocked;
};

GlobalLock::GlobalLock()
    : m(new Data())
{
    m->pfnOldLoader = NULL;
    m->pCritSect = &g_XmlGlobalCritSect;
    RTCritSectEnter(m->pCritSect);
    m->fLocked = true;
}

GlobalLock::~GlobalLock()
{
    if (m->pfnOldLoader)
        xmlSetExternalEntityLoader(m->pfnOldLoader);
    if (m->fLocked)
        RTCritSectLeave(m->pCritSect);
    delete m;
}

GlobalLock &GlobalLock::operator=(const GlobalLock &rThat) = default;

void GlobalLock::setExternalEntityLoader(xmlExternalEntityLoader pFunc)
{
    m->pfnOldLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(pFunc);
}

xmlParserInput *GlobalLock::callDefaultLoader(const char *aURI, const char *aID, xmlParserCtxt *aCtxt)
{
    return g_pfnXmlDefaultEntityLoader(aURI, aID, aCtxt);
}


/*
 * Document.
 */

struct Document::Data
{
    Data() : plibDocument(NULL), pRootElement(NULL), pComment(NULL) {}
    ~Data() { reset(); }

    /** Frees the libxml2 document and the object tree; the document is empty afterwards. */
    void reset()
    {
        if (plibDocument)
        {
            xmlFreeDoc(plibDocument);
            plibDocument = NULL;
        }
        delete pRootElement;
        pRootElement = NULL;
        delete pComment;
        pComment = NULL;
    }

    xmlDoc      *plibDocument;
    ElementNode *pRootElement;
    ElementNode *pComment;
};

/** Nesting up to which a document is copied on the caller's own stack. */
#define XML_COPY_INLINE_DEPTH   256
/** Stack given to a copying thread for each level of nesting.  libxml2's copy
    recurses once per level and takes about 160 bytes of stack a level; the
    rest is margin for sanitizer builds. */
#define XML_COPY_STACK_PER_LEVEL 1024
/** Stack of a copying thread beyond the levels: the thread start and libxml2's own calls. */
#define XML_COPY_STACK_MARGIN   (1024 * 1024)

/** The deepest nesting of a libxml2 document's node tree, found without
    recursion.  Entity references are not entered: their children belong to
    the entity and are not copied with the node. */
static size_t xmlDocNestingDepth(xmlDoc *pDoc)
{
    size_t cMax = 0;
    size_t cDepth = 1;
    xmlNode *pNode = pDoc->children;
    while (pNode)
    {
        if (cDepth > cMax)
            cMax = cDepth;
        if (pNode->children && pNode->type != XML_ENTITY_REF_NODE)
        {
            pNode = pNode->children;
            cDepth++;
            continue;
        }
        while (!pNode->next)
        {
            pNode = pNode->parent;
            if (--cDepth == 0 || !pNode)
                return cMax;
        }
        pNode = pNode->next;
    }
    return cMax;
}

/** What a copying thread is given and hands back. */
struct XmlCopyJob
{
    xmlDoc *pSrc;
    xmlDoc *pCopy;
};

static DECLCALLBACK(int) xmlCopyDocThread(RTTHREAD hThreadSelf, void *pvUser)
{
    RT_NOREF(hThreadSelf);
    XmlCopyJob *pJob = static_cast<XmlCopyJob *>(pvUser);
    pJob->pCopy = xmlCopyDoc(pJob->pSrc, 1 /*recursive*/);
    return VINF_SUCCESS;
}

/** A deep copy of a libxml2 document (null for null).  libxml2 copies a node
    tree by recursion, one call per level, so a document nested deeper than the
    caller's stack allows (libxml2 parses any depth with our options) is copied
    on a thread whose stack is sized for its depth. */
static xmlDoc *xmlCopyDocOrThrow(xmlDoc *pSrc)
{
    if (!pSrc)
        return NULL;
    xmlDoc *pCopy = NULL;
    size_t const cDepth = xmlDocNestingDepth(pSrc);
    if (cDepth <= XML_COPY_INLINE_DEPTH)
        pCopy = xmlCopyDoc(pSrc, 1 /*recursive*/);
    else if (cDepth < (UINT32_MAX - XML_COPY_STACK_MARGIN) / XML_COPY_STACK_PER_LEVEL)
    {
        XmlCopyJob Job = { pSrc, NULL };
        RTTHREAD hThread = NIL_RTTHREAD;
        int rc = RTThreadCreate(&hThread, xmlCopyDocThread, &Job, cDepth * XML_COPY_STACK_PER_LEVEL + XML_COPY_STACK_MARGIN,
                                RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "XmlCopy");
        if (RT_SUCCESS(rc))
        {
            rc = RTThreadWait(hThread, RT_INDEFINITE_WAIT, NULL);
            if (RT_FAILURE(rc))   /* cannot happen for a waitable thread of ours; the job must outlive it */
                abort();
            pCopy = Job.pCopy;
        }
    }
    if (!pCopy)
        throw XmlBadAlloc();
    return pCopy;
}

Document::Document()
    : m(new Data())
{
}

Document::Document(const Document &rThat)
    : m(new Data())
{
    try
    {
        m->plibDocument = xmlCopyDocOrThrow(rThat.m->plibDocument);
    }
    catch (...)
    {
        delete m;
        throw;
    }
}

Document &Document::operator=(const Document &rThat)
{
    if (this != &rThat)
    {
        /* Copy before freeing anything of ours. */
        xmlDoc *pCopy = xmlCopyDocOrThrow(rThat.m->plibDocument);
        m->reset();
        m->plibDocument = pCopy;
    }
    return *this;
}

Document::~Document()
{
    delete m;
}

const ElementNode *Document::getRootElement() const
{
    return m->pRootElement;
}

ElementNode *Document::getRootElement()
{
    return m->pRootElement;
}

void Document::refreshInternals()
{
    xmlNode *pLibRoot = xmlDocGetRootElement(m->plibDocument);
    if (!pLibRoot)
        return;
    m->pRootElement = new ElementNode(NULL, NULL, NULL, pLibRoot);
    ElementNode::buildChildren(m->pRootElement);
}

ElementNode *Document::createRootElement(const char *pcszRootElementName, const char *pcszComment)
{
    if (m->pRootElement || m->plibDocument)
        throw EDocumentNotEmpty(XML_SRC_POS);

    m->plibDocument = xmlNewDoc((const xmlChar *)"1.0");
    if (!m->plibDocument)
        throw XmlBadAlloc();

    xmlNode *pLibRoot = xmlNewNode(NULL, (const xmlChar *)pcszRootElementName);
    if (!pLibRoot)
        throw XmlBadAlloc();
    xmlDocSetRootElement(m->plibDocument, pLibRoot);
    m->pRootElement = new ElementNode(NULL, NULL, NULL, pLibRoot);

    if (pcszComment)
    {
        xmlNode *pLibComment = xmlNewDocComment(m->plibDocument, (const xmlChar *)pcszComment);
        if (!pLibComment)
            throw XmlBadAlloc();
        xmlAddPrevSibling(pLibRoot, pLibComment);
        m->pComment = new ElementNode(NULL, NULL, NULL, pLibComment);
    }
    return m->pRootElement;
}


/*
 * Parsers.
 */

/** What the libxml2 I/O callbacks of a file parse or save receive. */
struct XmlIOContext
{
    XmlIOContext(const char *pcszFilename, bool fWrite, bool fFlush)
        : file(fWrite ? File::Mode_Overwrite : File::Mode_Read, pcszFilename, fFlush)
    {
    }

    File file;
};

XmlParserBase::XmlParserBase()
{
    m_ctxt = xmlNewParserCtxt();
    if (!m_ctxt)
        throw XmlBadAlloc();
}

XmlParserBase::~XmlParserBase()
{
    xmlFreeParserCtxt(m_ctxt);
    m_ctxt = NULL;
}

XmlParserBase &XmlParserBase::operator=(const XmlParserBase &rThat) = default;

XmlMemParser::XmlMemParser()
    : XmlParserBase()
{
}

XmlMemParser::~XmlMemParser()
{
}

XmlMemParser &XmlMemParser::operator=(const XmlMemParser &rThat) = default;

void XmlMemParser::read(const void *pvBuf, size_t cbSize, const RTCString &strFilename, Document &doc)
{
    GlobalLock lock;
    doc.m->reset();

    /* libxml2 takes a signed 32-bit length: a bigger size would be cut to its
       low bits and only a part of the buffer parsed. */
    if (cbSize > (size_t)INT32_MAX)
        throw EInvalidArg(XML_SRC_POS);

    RTXmlQuietScope quiet;
    XmlEntityGuardScope guard(m_ctxt);
    xmlDoc *pLibDoc = guard.result(xmlCtxtReadMemory(m_ctxt, (const char *)pvBuf, (int)cbSize, strFilename.c_str(),
                                                     NULL /*encoding*/, g_fXmlParseOptions));
    if (!pLibDoc)
        throw XmlError(xmlCtxtGetLastError(m_ctxt));

    doc.m->plibDocument = pLibDoc;
    doc.refreshInternals();
}

struct XmlFileParser::Data
{
    /** The name of the file last read. */
    RTCString strXmlFilename;
};

XmlFileParser::XmlFileParser()
    : XmlParserBase()
    , m(new Data())
{
}

XmlFileParser::~XmlFileParser()
{
    delete m;
}

XmlFileParser &XmlFileParser::operator=(const XmlFileParser &rThat) = default;

void XmlFileParser::read(const RTCString &strFilename, Document &doc)
{
    GlobalLock lock;
    m->strXmlFilename = strFilename;

    /* Opening first: a missing file leaves the document as it was. */
    XmlIOContext context(strFilename.c_str(), false /*fWrite*/, false /*fFlush*/);
    doc.m->reset();

    RTXmlQuietScope quiet;
    XmlEntityGuardScope guard(m_ctxt);
    xmlDoc *pLibDoc = guard.result(xmlCtxtReadIO(m_ctxt, ReadCallback, CloseCallback, &context,
                                                 m->strXmlFilename.c_str(), NULL /*encoding*/, g_fXmlParseOptions));
    if (!pLibDoc)
        throw XmlError(xmlCtxtGetLastError(m_ctxt));

    doc.m->plibDocument = pLibDoc;
    doc.refreshInternals();
}

int XmlFileParser::ReadCallback(void *aCtxt, char *aBuf, int aLen)
{
    /* No exception may cross libxml2: any failure is an I/O error to it. */
    try
    {
        return static_cast<XmlIOContext *>(aCtxt)->file.read(aBuf, aLen);
    }
    catch (...)
    {
        return -1;
    }
}

int XmlFileParser::CloseCallback(void *aCtxt)
{
    RT_NOREF(aCtxt);
    return 0;
}


/*
 * Writers.
 */

XmlMemWriter::XmlMemWriter()
    : m_pBuf(NULL)
{
}

XmlMemWriter::~XmlMemWriter()
{
    if (m_pBuf)
        xmlFree(m_pBuf);
}

XmlMemWriter &XmlMemWriter::operator=(const XmlMemWriter &rThat) = default;

void XmlMemWriter::write(const Document &doc, void **ppvBuf, size_t *pcbSize)
{
    if (m_pBuf)
    {
        xmlFree(m_pBuf);
        m_pBuf = NULL;
    }
    xmlChar *pbBuf = NULL;
    int cbBuf = 0;
    RTXmlQuietScope quiet;
    xmlDocDumpFormatMemory(doc.m->plibDocument, &pbBuf, &cbBuf, 1 /*format*/);
    m_pBuf = pbBuf;
    *ppvBuf = pbBuf;
    *pcbSize = cbBuf > 0 ? (size_t)cbBuf : 0;
}

const char * const XmlFileWriter::s_pszTmpSuff  = "-tmp";
const char * const XmlFileWriter::s_pszPrevSuff = "-prev";

struct XmlFileWriter::Data
{
    /** The document written (not owned). */
    Document *pDoc;
};

XmlFileWriter::XmlFileWriter(Document &doc)
    : m(new Data())
{
    m->pDoc = &doc;
}

XmlFileWriter::~XmlFileWriter()
{
    delete m;
}

XmlFileWriter &XmlFileWriter::operator=(const XmlFileWriter &rThat) = default;

void XmlFileWriter::writeInternal(const char *pcszFilename, bool fSafe)
{
    XmlIOContext context(pcszFilename, true /*fWrite*/, fSafe /*fFlush*/);
    GlobalLock lock;

    /* The save settings are per thread and stay as set. */
    xmlIndentTreeOutput = 1;
    xmlTreeIndentString = "  ";
    xmlSaveNoEmptyTags = 0;

    RTXmlQuietScope quiet;
    xmlSaveCtxtPtr pSaveCtx = xmlSaveToIO(WriteCallback, CloseCallback, &context, NULL /*encoding*/, XML_SAVE_FORMAT);
    if (!pSaveCtx)
        throw LogicError(XML_SRC_POS);

    long rc = xmlSaveDoc(pSaveCtx, m->pDoc->m->plibDocument);
    if (rc == -1)
    {
        xmlSaveClose(pSaveCtx);
        throw LogicError(XML_SRC_POS);
    }
    /* The output is buffered: a failed write shows when the rest is flushed. */
    if (xmlSaveClose(pSaveCtx) < 0)
        throw LogicError(XML_SRC_POS);
}

void XmlFileWriter::write(const char *pcszFilename, bool fSafe)
{
    if (!fSafe)
    {
        writeInternal(pcszFilename, false);
        return;
    }

    const char *pszName = RTPathFilename(pcszFilename);
    if (!pszName || !*pszName)
        throw LogicError(XML_SRC_POS);

    /* The temporary name takes names of up to 4095 bytes, the previous one up to 4094. */
    char szTmpFilename[4096 + 8];
    int rc = RTStrCopy(szTmpFilename, 4096, pcszFilename);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "RTStrCopy");
    strcat(szTmpFilename, s_pszTmpSuff);

    char szPrevFilename[4095 + 8];
    rc = RTStrCopy(szPrevFilename, 4095, pcszFilename);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "RTStrCopy");
    strcat(szPrevFilename, s_pszPrevSuff);

    writeInternal(szTmpFilename, true);

    /* Keep the old version when it is big enough to be worth it; failures here are ignored. */
    uint64_t cbOld = 0;
    if (RT_SUCCESS(RTFileQuerySize(pcszFilename, &cbOld)) && cbOld >= 16)
        RTFileRename(pcszFilename, szPrevFilename, RTFILEMOVE_F_REPLACE);

    rc = RTFileRename(szTmpFilename, pcszFilename, RTFILEMOVE_F_REPLACE);
    if (RT_FAILURE(rc))
        throw ENELKFailure(rc, "Failed to replace '%s' with '%s'", pcszFilename, szTmpFilename);

    RTPathStripFilename(szTmpFilename);
    RTDirFlush(szTmpFilename);
}

int XmlFileWriter::WriteCallback(void *aCtxt, const char *aBuf, int aLen)
{
    try
    {
        return static_cast<XmlIOContext *>(aCtxt)->file.write(aBuf, aLen);
    }
    catch (...)
    {
        return -1;
    }
}

int XmlFileWriter::CloseCallback(void *aCtxt)
{
    RT_NOREF(aCtxt);
    return 0;
}

} /* namespace xml */
