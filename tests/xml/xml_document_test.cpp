/*
 * Tests of XML documents, parsers and writers: parsing from memory and from
 * files (malformed input, replacement of an earlier tree, blanks, entities,
 * namespaces, encodings, no network fetches), the exceptions and what they
 * leave behind, creating documents with a comment, writing to memory and to
 * files (format, repeatability, write failures) and the safe save through
 * "-tmp" and "-prev" files, document copies, the global lock with its
 * external entity loader, and libxml2 kept from printing the errors it meets.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"
#include "xml-test-util.h"

#include <nelk/cpp/xml.h>
#include <nelk/err.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Feeds small and very large XML texts to the memory and file parsers and checks the tree, the
// text written back, the exceptions thrown and what a failure leaves in the document. Most tests
// go through a pair of helpers that turn text into a document and a document into text, with a new
// parser or writer for each call. Documents that are costly to process go through a helper that
// also limits the processor time spent on refusing them. The tests on deep nesting work on threads
// with small stacks. The last ones change settings of libxml2 or hold the global lock, and undo
// this before they end.
static void parseText(xml::Document &doc, const std::string &strXml, const char *pszName = "mem.xml")
{
    xml::XmlMemParser parser;
    parser.read(strXml.data(), strXml.size(), RTCString(pszName), doc);
}

static std::string writeToText(const xml::Document &doc)
{
    xml::XmlMemWriter writer;
    void *pv = NULL;
    size_t cb = 0;
    writer.write(doc, &pv, &cb);
    // The block belongs to the writer and goes with it, so the text is copied out before the
    // return. A document with nothing to write gives a null block and so an empty string here.
    return pv ? std::string((const char *)pv, cb) : std::string();
}

TEST(XmlDocument, MalformedThenValid)
{
    xml::Document doc;
    // The document starts with a tree, so the first failing parse also has to get rid of an old
    // one.
    parseText(doc, "<old/>");
    ASSERT_NE(doc.getRootElement(), nullptr);

    static const char * const s_apszBad[] =
    {
        "", "<", "<a>", "<a></b>", "<a x='1' x='2'/>", "text only", "<a/><b/>", "<a>&undefined;</a>",
        "<?xml version='1.0' encoding='no-such-encoding'?><a/>", "<a\x01/>",
    };
    for (const char *pszBad : s_apszBad)
    {
        try
        {
            parseText(doc, pszBad, "bad.xml");
            // Not fatal, so one input that is wrongly accepted does not hide the results of those
            // after it.
            ADD_FAILURE() << "parsed: " << pszBad;
        }
        catch (const xml::XmlError &e)
        {
            // The text is libxml2's message ending in a full stop, then a line feed and the
            // location. The number after "line " is left open because it differs between the
            // inputs.
            EXPECT_NE(strstr(e.what(), ".\nLocation: 'bad.xml', line "), nullptr) << e.what();
        }
        // A failed parse leaves neither the old tree nor a partial new one, in the objects or in
        // the text written.
        EXPECT_EQ(doc.getRootElement(), nullptr) << pszBad;
        EXPECT_EQ(writeToText(doc), "") << pszBad;
    }

    parseText(doc, "<first><a/></first>");
    // Parsing into a document that is in use replaces its content. Child a must be gone, not
    // merged with the new tree.
    parseText(doc, "<second><b/></second>");
    ASSERT_NE(doc.getRootElement(), nullptr);
    EXPECT_STREQ(doc.getRootElement()->getName(), "second");
    EXPECT_EQ(doc.getRootElement()->findChildElement("a"), nullptr);
    EXPECT_NE(doc.getRootElement()->findChildElement("b"), nullptr);
}

/** Frees the document on a thread with a small stack, as a worker thread would have. */
static void *freeDocument(void *pvDoc)
{
    // The thread takes over the document; the creating test must not touch the pointer once the
    // thread has started.
    delete static_cast<xml::Document *>(pvDoc);
    return NULL;
}

TEST(XmlDocument, DeeplyNestedDocumentIsFreedWithoutRecursion)
{
    /* libxml2 parses nesting of any depth with the options used; the object
       tree must not need stack in proportion to it when it goes. */
    size_t const cDepth = 50000;
    std::string strXml;
    for (size_t i = 0; i < cDepth; i++)
        strXml += "<a>";
    for (size_t i = 0; i < cDepth; i++)
        strXml += "</a>";
    xml::Document *pDoc = new xml::Document();
    parseText(*pDoc, strXml);
    ASSERT_NE(pDoc->getRootElement(), nullptr);

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KB shared by 50,000 levels is about five bytes a level, less than one return address.
    // Any recursion along the nesting would overflow the stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t hThread;
    ASSERT_EQ(pthread_create(&hThread, &attr, freeDocument, pDoc), 0);
    EXPECT_EQ(pthread_join(hThread, NULL), 0);
    pthread_attr_destroy(&attr);
}

/** Copies and assigns the document on a thread with a small stack and keeps the writes. */
struct DeepCopyJob
{
    // Borrowed from the test, which keeps the document alive until the thread has been joined.
    xml::Document *pDoc;
    // Texts and not documents are handed back, because both copies are destroyed on the small
    // stack too, before the thread ends.
    std::string    strCopied;
    std::string    strAssigned;
};

static void *copyDocument(void *pvJob)
{
    DeepCopyJob *pJob = static_cast<DeepCopyJob *>(pvJob);
    // Construction and assignment are tried separately, and each copy is also written here, so
    // copying, writing and freeing all have to manage with the small stack.
    xml::Document copy(*pJob->pDoc);
    pJob->strCopied = writeToText(copy);
    xml::Document assigned;
    assigned = *pJob->pDoc;
    pJob->strAssigned = writeToText(assigned);
    return NULL;
}

TEST(XmlDocument, DeeplyNestedDocumentIsCopiedWhateverTheCallersStack)
{
    size_t const cDepth = 50000;
    std::string strXml;
    for (size_t i = 0; i < cDepth; i++)
        strXml += "<a x='1'>";
    // Text at the innermost level, so that a copy which stops early loses something the comparison
    // notices.
    strXml += "t";
    for (size_t i = 0; i < cDepth; i++)
        strXml += "</a>";
    xml::Document doc;
    parseText(doc, strXml);
    std::string const strText = writeToText(doc);
    // Makes sure the reference text reaches the innermost level. Otherwise two equally cut texts
    // would compare as equal.
    ASSERT_NE(strText.find("t</a>"), std::string::npos);

    DeepCopyJob Job = { &doc, std::string(), std::string() };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t hThread;
    // The job's strings are read only after the join, which is what makes the thread's writes
    // visible here.
    ASSERT_EQ(pthread_create(&hThread, &attr, copyDocument, &Job), 0);
    EXPECT_EQ(pthread_join(hThread, NULL), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(Job.strCopied, strText);
    EXPECT_EQ(Job.strAssigned, strText);
}

TEST(XmlDocument, MemoryParseRefusesSizesBeyondSigned32Bits)
{
    /* Reserve address space only: the pages stay untouched except the first. */
    size_t const cbMap = (UINT64_C(1) << 32) + 4096;
    // Private anonymous memory without reservation uses real pages only where it is touched, so
    // more than 4 GiB can be mapped on a small machine. Where even the addresses are refused, the
    // test is skipped.
    void *pvMap = mmap(NULL, cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pvMap == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    memcpy(pvMap, "<a/>", 4);

    /* 2^32 + 4 bytes: the low 32 bits alone would make a whole, valid document. */
    static const size_t s_acbBad[] = { (UINT64_C(1) << 32) + 4, (size_t)INT32_MAX + 1 };
    for (size_t cb : s_acbBad)
    {
        xml::Document doc;
        parseText(doc, "<old/>");
        xml::XmlMemParser parser;
        EXPECT_THROW(parser.read(pvMap, cb, RTCString("big.xml"), doc), xml::EInvalidArg) << cb;
        // The refusal counts as a failed parse and empties the document, unlike a file that cannot
        // be opened, which leaves the earlier tree alone.
        EXPECT_EQ(doc.getRootElement(), nullptr) << cb;
    }
    munmap(pvMap, cbMap);
}

TEST(XmlDocument, ExactErrorText)
{
    xml::Document doc;
    try
    {
        parseText(doc, "<a>\n<b>\n</a>", "e.xml");
        FAIL() << "parsed";
    }
    catch (const xml::XmlError &e)
    {
        /* libxml2's last message, cut of its line feed, then the location. */
        EXPECT_STREQ(e.what(), "Premature end of data in tag a line 1.\nLocation: 'e.xml', line 3 (1), column 5");
    }
}

TEST(XmlDocument, BlanksEntitiesNamespacesEncodings)
{
    xml::Document doc;
    parseText(doc, "<r>\n  <a> x </a>\n  \t\n  <b/>\n</r>");
    const xml::ElementNode *pRoot = doc.getRootElement();
    int cContent = 0;
    // Goes through all nodes, not only elements. The runs of blanks around a and b would show up
    // as content nodes if the parser kept them.
    for (const xml::Node *p = pRoot->getFirstChild(); p; p = p->getNextSibiling())
        cContent += p->isContent();
    EXPECT_EQ(cContent, 0);
    EXPECT_STREQ(pRoot->findChildElement("a")->getValue(), " x "); /* text with more than blanks stays */

    /* Predefined and character references are replaced; a declared entity stays a reference (skipped). */
    parseText(doc, "<!DOCTYPE r [<!ENTITY e 'ent'>]><r a='&lt;&#x41;'><c>&amp;&#66;</c><d>&e;</d></r>");
    pRoot = doc.getRootElement();
    // The named reference gives "<" and the hexadecimal 41 gives "A"; in the element below,
    // decimal 66 gives "B".
    EXPECT_STREQ(pRoot->findAttributeValue("a"), "<A");
    EXPECT_STREQ(pRoot->findChildElement("c")->getValue(), "&B");
    EXPECT_EQ(pRoot->findChildElement("d")->getFirstChild(), nullptr);

    parseText(doc, "<r xmlns='urn:d' xmlns:x='urn:x'><x:a x:attr='1' plain='2'/><b/></r>");
    pRoot = doc.getRootElement();
    EXPECT_STREQ(pRoot->getNamespaceURI(), "urn:d");
    EXPECT_EQ(pRoot->getPrefix(), nullptr);
    // The search takes the prefix as written in the document, not the namespace URI.
    const xml::ElementNode *pA = pRoot->findChildElementNS("x", "a");
    ASSERT_NE(pA, nullptr);
    EXPECT_STREQ(pA->getNamespaceURI(), "urn:x");
    EXPECT_STREQ(pA->findAttributeValue("attr", "x"), "1");
    EXPECT_STREQ(pA->findAttributeValue("plain"), "2");
    // A default namespace applies to elements only, so an attribute without a prefix has none,
    // although its element and the root do.
    EXPECT_EQ(pA->findAttribute("plain")->getNamespaceURI(), nullptr);

    /* Latin-1 and UTF-16 input comes out as UTF-8. */
    parseText(doc, std::string("<?xml version='1.0' encoding='ISO-8859-1'?><r v='\xe9'>caf\xe9</r>"));
    EXPECT_STREQ(doc.getRootElement()->getValue(), "caf\xc3\xa9");
    EXPECT_STREQ(doc.getRootElement()->findAttributeValue("v"), "\xc3\xa9");

    // Starts with a byte order mark, which is how the encoding is recognised, as there is no
    // declaration. Every other byte is zero for these characters, so the string needs an explicit
    // length, less the terminator of one char16_t.
    const char16_t szUtf16[] = u"\xfeff<r>\x00e9t\x00e9</r>";
    parseText(doc, std::string((const char *)szUtf16, sizeof(szUtf16) - sizeof(char16_t)));
    EXPECT_STREQ(doc.getRootElement()->getValue(), "\xc3\xa9t\xc3\xa9");

    /* Invalid UTF-8 is a parse error. */
    EXPECT_THROW(parseText(doc, "<r>\xff\xfe</r>"), xml::XmlError);
}

/** Runs a parse that must fail, within a second of the thread's processor time (more under a
    sanitizer), with an error text beginning with pszStart. */
static void expectRefusedQuickly(const std::function<void()> &fnParse, const char *pszStart, const std::string &strWhat)
{
    // Processor time of this thread, so a busy machine that makes the test wait does not make it
    // fail.
    double const msStart = threadCpuMs();
    try
    {
        // Everything the function does is measured, building the input included, so a large text
        // is better made before the call.
        fnParse();
        ADD_FAILURE() << strWhat << ": parsed";
    }
    catch (const xml::XmlError &e)
    {
        // Only the beginning is compared; the rest of the location may differ. An exception of
        // another type is not caught here and fails the test by itself.
        EXPECT_EQ(strncmp(e.what(), pszStart, strlen(pszStart)), 0) << e.what();
    }
    EXPECT_LT(threadCpuMs() - msStart, KIVORT_TEST_COST_MS_ALLOWED) << strWhat;
}

/** A document whose internal subset declares a0 (ten characters) and a1 to a9,
    each ten references to the one before: a<n> stands for 10^(n+1) characters. */
static std::string entityTower(const std::string &strBody, const std::string &strAttList = std::string())
{
    std::string strXml = "<!DOCTYPE r [<!ENTITY a0 'aaaaaaaaaa'>";
    for (int i = 1; i < 10; i++)
    {
        // Each entity refers only to the one declared just before it. With a0 at ten characters,
        // a1 has 100 and a2 has 1,000, while the document grows by only some sixty bytes a step.
        strXml += "<!ENTITY a" + std::to_string(i) + " '";
        for (int j = 0; j < 10; j++)
            strXml += "&a" + std::to_string(i - 1) + ";";
        strXml += "'>";
    }
    // The extra declarations go inside the internal subset, after the entities, so an attribute
    // default in them can refer to any entity of the tower.
    return strXml + strAttList + "]>" + strBody;
}

TEST(XmlDocument, EntityReferencesInAttributesCostInProportion)
{
    /* A reference in an attribute value is expanded in full for checking: a7
       (10^8 characters from a 600-byte document) took seconds, a8 twenty.
       Such documents are refused as libxml2 refuses them without its huge
       option, whichever parser reads them, and the parser stays usable. */
    ScratchDir dir;
    std::string const strPath = dir.path("tower.xml");
    // The ways a reference can get into an attribute value: written there, through a declared
    // default, and inside markup that is itself the text of an entity. The last case sends the
    // first way through the file parser.
    static const char * const s_apszHow[] = { "attribute", "default", "element in entity", "file" };
    for (const char *pszHow : s_apszHow)
    {
        xml::Document doc;
        xml::XmlFileParser fileParser;
        // The expected message speaks of a loop although the tower has none; libxml2 uses the same
        // wording when it stops an expansion that grows too far. The location carries the given
        // name for memory and the path for a file.
        expectRefusedQuickly([&]
                             {
                                 if (!strcmp(pszHow, "attribute"))
                                     parseText(doc, entityTower("<r x='&a7;'/>"), "tower.xml");
                                 else if (!strcmp(pszHow, "default"))
                                     parseText(doc, entityTower("<r/>", "<!ATTLIST r y CDATA '&a8;'>"), "tower.xml");
                                 else if (!strcmp(pszHow, "element in entity"))
                                     parseText(doc, entityTower("<r>&c;</r>", "<!ENTITY c '<x a=\"&a8;\"/>'>"),
                                               "tower.xml");
                                 else
                                 {
                                     writeFile(strPath, entityTower("<r x='&a8;'/>"));
                                     fileParser.read(RTCString(strPath.c_str()), doc);
                                 }
                             },
                             ("Detected an entity reference loop.\nLocation: '"
                              + (strcmp(pszHow, "file") ? std::string("tower.xml") : strPath) + "', line 1").c_str(),
                             pszHow);
        EXPECT_EQ(doc.getRootElement(), nullptr) << pszHow;

        // The document that has just been refused takes a good text again, so the failure leaves
        // no lasting state in it.
        parseText(doc, "<after/>");
        ASSERT_NE(doc.getRootElement(), nullptr);
        EXPECT_STREQ(doc.getRootElement()->getName(), "after");
    }

    /* Smaller expansions in attributes, and any in element content (parsed
       once per entity), read as before. */
    xml::Document doc;
    // In the attribute a3 stands for 10,000 characters and is accepted. In the content a9 stands
    // for 10^10, which is harmless because a reference there stays a reference and is not
    // expanded.
    parseText(doc, entityTower("<r x='&a3;'><c>&a9;</c></r>"));
    ASSERT_NE(doc.getRootElement(), nullptr);
    EXPECT_NE(doc.getRootElement()->findAttribute("x"), nullptr);
    EXPECT_NE(doc.getRootElement()->findChildElement("c"), nullptr);
}

TEST(XmlDocument, ManyIdAttributesOfOneElementTypeAreRefused)
{
    /* Each ID attribute beyond an element type's first made libxml2 report
       every extra one declared before it: 2,000 (35 KB) took seconds. */
    auto attList = [](const char *pszElem, unsigned cAttrs, bool fSameName)
    {
        std::string strDecl = std::string("<!ATTLIST ") + pszElem;
        // With the flag set, a0 is declared over and over; without it the names run a0, a1, a2 and
        // so on. That separates many declarations from many different ID attributes.
        for (unsigned i = 0; i < cAttrs; i++)
            strDecl += " a" + std::to_string(fSameName ? 0 : i) + " ID #IMPLIED";
        return strDecl + ">";
    };
    xml::Document doc;
    // The names count from 0, so the a64 in the message is the sixty-fifth ID attribute. The parse
    // stops there and does not go through the remaining names up to a1999.
    expectRefusedQuickly([&] { parseText(doc, "<!DOCTYPE r [" + attList("r", 2000, false) + "]><r/>", "ids.xml"); },
                         "Element r has too many ID attributes defined : a64.\nLocation: 'ids.xml'", "2000 IDs");
    EXPECT_EQ(doc.getRootElement(), nullptr);

    /* Two ID attributes, one declared a hundred times, and one ID attribute
       on each of a hundred element types read as before. */
    std::string strMany;
    for (unsigned i = 0; i < 100; i++)
        strMany += attList(("e" + std::to_string(i)).c_str(), 1, false);
    // Element s declares the same name a hundred times, which is still one ID attribute, and the
    // types e0 to e99 have one each. What counts is different IDs on one element type, not the
    // total.
    parseText(doc, "<!DOCTYPE r [" + attList("r", 2, false) + attList("s", 100, true) + strMany + "]><r a0='x'/>");
    ASSERT_NE(doc.getRootElement(), nullptr);
    EXPECT_STREQ(doc.getRootElement()->findAttributeValue("a0"), "x");
}

TEST(XmlDocument, ManyAttributeDefaultsAreRefused)
{
    /* libxml2 keeps declared default values at a cost that grows with their
       number: 20,000 (560 KB) took 1.4 seconds, 80,000 over a minute.  Up to
       8,192 are read as before. */
    auto tower = [](unsigned cDecls)
    {
        std::string strXml = "<!DOCTYPE r [";
        // One default for each of cDecls different element types, so the total grows while no
        // single type has many.
        for (unsigned i = 0; i < cDecls; i++)
            strXml += "<!ATTLIST e" + std::to_string(i) + " a CDATA 'x'>";
        // Attribute b is optional and has no default, but the fixed value of c counts as one. The
        // document therefore has cDecls + 1 defaults.
        return strXml + "<!ATTLIST r b CDATA #IMPLIED c CDATA #FIXED 'y'>]><r b='1'/>";
    };
    xml::Document doc;
    // 8191 + 1 = 8192 defaults, the largest number accepted.
    parseText(doc, tower(8191));
    ASSERT_NE(doc.getRootElement(), nullptr);
    EXPECT_STREQ(doc.getRootElement()->findAttributeValue("b"), "1");

    // 8192 + 1 = 8193 is the first number refused; the larger one shows that the refusal stays
    // quick as the input grows.
    for (unsigned cDecls : { 8192u, 20000u })
    {
        expectRefusedQuickly([&] { parseText(doc, tower(cDecls), "defaults.xml"); },
                             "Too many attribute defaults declared.\nLocation: 'defaults.xml'", std::to_string(cDecls));
        EXPECT_EQ(doc.getRootElement(), nullptr);
    }
}

/** The text made of cCount copies of strText. */
static std::string repeated(const std::string &strText, size_t cCount)
{
    std::string strRet;
    // The final size is known, so the text is allocated once even for tens of thousands of copies.
    strRet.reserve(strText.size() * cCount);
    for (size_t i = 0; i < cCount; i++)
        strRet += strText;
    return strRet;
}

/** The text made of cCount copies of pszBefore, a number counting from 0, and pszAfter. */
static std::string numbered(const char *pszBefore, size_t cCount, const char *pszAfter)
{
    std::string strRet;
    // For "xmlns:p", 2 and "='urn:p' " this gives xmlns:p0='urn:p' xmlns:p1='urn:p', each followed
    // by a blank. The prefixes differ but all stand for the same URI.
    for (size_t i = 0; i < cCount; i++)
        strRet += pszBefore + std::to_string(i) + pszAfter;
    return strRet;
}

/** The element reached from pElem by cLevels first child elements. */
static const xml::ElementNode *firstDescendant(const xml::ElementNode *pElem, size_t cLevels)
{
    // A loop, as callers go down 80,000 levels. Zero levels return the element itself, and a tree
    // that is too shallow gives null, which callers check before using a deep result.
    for (size_t i = 0; pElem && i < cLevels; i++)
        pElem = pElem->getFirstChildElement();
    return pElem;
}

TEST(XmlDocument, NamespaceLookUpsCostInProportion)
{
    /* libxml2 finds each element's and prefixed attribute's namespace through
       the declarations in scope and again up the tree, without a depth limit
       under its huge option: a prefixed attribute on each of 80,000 nested
       unprefixed elements (1.2 MB) took over a minute.  It also compares the
       attributes of a start tag, defaulted ones included, with each other,
       and hands every entity's text a copy of the declarations in scope.
       Such documents are refused quickly, whichever parser reads them. */
    static const struct
    {
        const char *pszWhat;
        std::string (*pfnMake)();
    } s_aHostile[] =
    {
        { "prefixed attributes on nested unprefixed elements",
          [] { return "<r xmlns:q='urn:q'>" + repeated("<e q:a='1'>", 80000) + repeated("</e>", 80000) + "</r>"; } },
        { "... under a default namespace",
          [] { return "<r xmlns='urn:d' xmlns:q='urn:q'>" + repeated("<e q:a='1'>", 80000) + repeated("</e>", 80000) + "</r>"; } },
        { "nested declarations, then elements named with the root's prefix",
          [] { return "<r xmlns:q='urn:q'>" + numbered("<e xmlns:p", 40000, "='urn:p'>") + repeated("<q:x/>", 40000)
                      + repeated("</e>", 40000) + "</r>"; } },
        { "nested declarations, then unprefixed elements",
          [] { return "<r>" + numbered("<e xmlns:p", 80000, "='urn:p'>") + repeated("<x/>", 80000)
                      + repeated("</e>", 80000) + "</r>"; } },
        { "one prefix declared again on each level",
          [] { return "<r>" + repeated("<e xmlns:q='urn:q'>", 80000) + repeated("<q:x q:a='1'/>", 80000)
                      + repeated("</e>", 80000) + "</r>"; } },
        { "many declarations on the root, then elements named with the last",
          [] { return "<r " + numbered("xmlns:p", 30000, "='urn:p' ") + "xmlns:q='urn:q'>" + repeated("<q:x/>", 30000)
                      + "</r>"; } },
        { "many attributes on one element",
          [] { return "<r " + numbered("a", 30000, "='' ") + "/>"; } },
        { "many defaulted attributes on each of many start tags",     /* 83 KB took 56 s */
          [] { return "<!DOCTYPE r [<!ATTLIST r " + numbered("a", 4000, " CDATA 'x' ") + ">]><r>" + repeated("<r/>", 5000)
                      + "</r>"; } },
        { "many declarations in scope, copied for each entity's text",  /* 1.4 MB took 2.5 s */
          [] { std::string strXml = "<!DOCTYPE r [" + numbered("<!ENTITY e", 40000, " 'x'>") + "]><r "
                                    + numbered("xmlns:p", 20000, "='urn:p' ") + ">";
               // Each entity is referred to once, so each of the 40,000 texts is parsed for the
               // first time with 20,000 declarations in scope.
               return strXml + numbered("&e", 40000, ";") + "</r>"; } },
    };
    ScratchDir dir;
    std::string const strPath = dir.path("ns.xml");
    for (const auto &rRow : s_aHostile)
        for (bool fFile : { false, true })
        {
            // Made before the timed call, as is the file, so only reading and parsing count
            // towards the limit.
            std::string const strXml = rRow.pfnMake();
            std::string const strWhat = std::string(rRow.pszWhat) + (fFile ? " (file)" : "");
            xml::Document doc;
            if (fFile)
                writeFile(strPath, strXml);
            expectRefusedQuickly([&]
                                 {
                                     if (fFile)
                                         xml::XmlFileParser().read(RTCString(strPath.c_str()), doc);
                                     else
                                         parseText(doc, strXml, "ns.xml");
                                 },
                                 ("Namespace and attribute look-ups too costly for the document size.\nLocation: '"
                                  + (fFile ? strPath : std::string("ns.xml")) + "', line 1").c_str(),
                                 strWhat);
            EXPECT_EQ(doc.getRootElement(), nullptr) << strWhat;
        }

    /* Ordinary documents, also deep ones and large ones, read as before with
       their namespaces right. */
    static const struct
    {
        const char *pszWhat;
        std::string (*pfnMake)();
        // A separate function returning void, so a fatal check inside it ends only that row's
        // check.
        void (*pfnCheck)(const xml::ElementNode *pRoot);
    } s_aOrdinary[] =
    {
        { "SOAP envelope of 1 MB",
          [] { return "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'"
                      " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'>"
                      "<soap:Header><t:Trace xmlns:t='urn:trace' soap:mustUnderstand='1'>x</t:Trace></soap:Header>"
                      "<soap:Body><m:GetResponse xmlns:m='urn:m'>"
                      + repeated("<m:item xsi:type='xsd:string'><m:name>disk</m:name><value>42</value></m:item>", 12000)
                      + "</m:GetResponse></soap:Body></soap:Envelope>"; },
          [](const xml::ElementNode *pRoot)
          {
              EXPECT_STREQ(pRoot->getNamespaceURI(), "http://schemas.xmlsoap.org/soap/envelope/");
              // Two steps down from the envelope: the header, then the trace element, whose prefix
              // is declared on itself.
              const xml::ElementNode *pTrace = firstDescendant(pRoot, 2);
              ASSERT_NE(pTrace, nullptr);
              EXPECT_STREQ(pTrace->getNamespaceURI(), "urn:trace");
              EXPECT_STREQ(pTrace->findAttribute("mustUnderstand", "soap")->getNamespaceURI(),
                           "http://schemas.xmlsoap.org/soap/envelope/");
              // From the envelope to the body, its only child and that one's last item, so the
              // check covers the end of the megabyte and not just its beginning.
              const xml::ElementNode *pItem = pRoot->getLastChildElement()->getFirstChildElement()->getLastChildElement();
              ASSERT_NE(pItem, nullptr);
              EXPECT_STREQ(pItem->getNamespaceURI(), "urn:m");
              EXPECT_STREQ(pItem->findAttribute("type", "xsi")->getNamespaceURI(), "http://www.w3.org/2001/XMLSchema-instance");
              EXPECT_STREQ(pItem->getFirstChildElement()->getNamespaceURI(), "urn:m");
              // The value element has no prefix and no default namespace is declared anywhere, so
              // it has none, although its parent and its sibling do.
              EXPECT_EQ(pItem->getLastChildElement()->getNamespaceURI(), nullptr);
          } },
        { "OVF-like descriptor of 1 MB",
          [] { return "<Envelope xmlns='http://schemas.dmtf.org/ovf/envelope/1' xmlns:ovf='http://schemas.dmtf.org/ovf/envelope/1'"
                      " xmlns:rasd='urn:rasd' xmlns:vssd='urn:vssd' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>"
                      "<VirtualSystem ovf:id='vm'><VirtualHardwareSection><System><vssd:VirtualSystemType>x</vssd:VirtualSystemType></System>"
                      + repeated("<Item><rasd:Caption>Hard disk</rasd:Caption><rasd:InstanceID>9</rasd:InstanceID>"
                                 "<rasd:HostResource>ovf:/disk/1</rasd:HostResource><rasd:ResourceType>17</rasd:ResourceType></Item>", 5000)
                      + "</VirtualHardwareSection></VirtualSystem></Envelope>"; },
          [](const xml::ElementNode *pRoot)
          {
              const xml::ElementNode *pSystem = pRoot->getFirstChildElement();
              ASSERT_NE(pSystem, nullptr);
              EXPECT_STREQ(pSystem->getNamespaceURI(), "http://schemas.dmtf.org/ovf/envelope/1");
              // The default namespace and the ovf prefix stand for the same URI, but the attribute
              // has it only through its prefix.
              EXPECT_STREQ(pSystem->findAttribute("id", "ovf")->getNamespaceURI(), "http://schemas.dmtf.org/ovf/envelope/1");
              const xml::ElementNode *pItem = pSystem->getFirstChildElement()->getLastChildElement();
              ASSERT_NE(pItem, nullptr);
              EXPECT_STREQ(pItem->getNamespaceURI(), "http://schemas.dmtf.org/ovf/envelope/1");
              EXPECT_STREQ(pItem->getLastChildElement()->getNamespaceURI(), "urn:rasd");
              // Three levels below the virtual system: the hardware section, the System element
              // and the prefixed type element in it.
              EXPECT_STREQ(firstDescendant(pSystem, 3)->getNamespaceURI(), "urn:vssd");
          } },
        { "a hundred namespaces at the root, each used by elements of 1 MB",
          [] { std::string strFacts;
               for (unsigned i = 0; i < 40000; i++)
                   strFacts += "<p" + std::to_string(i % 100) + ":f c='x'>" + std::to_string(i) + "</p" + std::to_string(i % 100) + ":f>";
               return "<r " + numbered("xmlns:p", 100, "='urn:p' ") + ">" + strFacts + "</r>"; },
          [](const xml::ElementNode *pRoot)
          {
              const xml::ElementNode *pLast = pRoot->getLastChildElement();
              ASSERT_NE(pLast, nullptr);
              // The prefixes repeat after a hundred, so the last element, number 39,999, uses p99.
              EXPECT_STREQ(pLast->getPrefix(), "p99");
              EXPECT_STREQ(pLast->getNamespaceURI(), "urn:p");
          } },
        { "80,000 levels without namespaces",
          [] { return repeated("<e a='1'>", 80000) + repeated("</e>", 80000); },
          [](const xml::ElementNode *pRoot)
          {
              // The root is itself the first of the 80,000 levels, so 79,999 steps reach the last.
              // The missing child below proves that this is the deepest one.
              const xml::ElementNode *pDeepest = firstDescendant(pRoot, 79999);
              ASSERT_NE(pDeepest, nullptr);
              EXPECT_EQ(pDeepest->getNamespaceURI(), nullptr);
              EXPECT_EQ(pDeepest->getFirstChildElement(), nullptr);
          } },
        { "80,000 levels in a default namespace, a few namespaces declared at the root",
          [] { return "<r xmlns='urn:d' xmlns:q='urn:q' xmlns:s='urn:s'>" + repeated("<e a='1'>", 80000) + repeated("</e>", 80000) + "</r>"; },
          [](const xml::ElementNode *pRoot)
          {
              // Here a separate root encloses the 80,000 levels, so it takes one step more than in
              // the row before.
              const xml::ElementNode *pDeepest = firstDescendant(pRoot, 80000);
              ASSERT_NE(pDeepest, nullptr);
              EXPECT_STREQ(pDeepest->getNamespaceURI(), "urn:d");
              EXPECT_EQ(pDeepest->findAttribute("a")->getNamespaceURI(), nullptr);
          } },
        { "80,000 levels of prefixed elements with prefixed attributes",
          [] { return "<q:r xmlns:q='urn:q'>" + repeated("<q:e q:a='1'>", 80000) + repeated("</q:e>", 80000) + "</q:r>"; },
          [](const xml::ElementNode *pRoot)
          {
              const xml::ElementNode *pDeepest = firstDescendant(pRoot, 80000);
              ASSERT_NE(pDeepest, nullptr);
              EXPECT_STREQ(pDeepest->getNamespaceURI(), "urn:q");
              // Element and attribute both get their namespace from the single declaration at the
              // root, 80,000 levels up.
              EXPECT_STREQ(pDeepest->findAttribute("a", "q")->getNamespaceURI(), "urn:q");
          } },
        { "a prefixed attribute on each of 2,000 nested unprefixed elements, prefix redeclared halfway",
          [] { return "<r xmlns:q='urn:q'>" + repeated("<e q:a='1'>", 1000) + "<e xmlns:q='urn:q2'>"
                      + repeated("<e q:a='1'>", 1000) + repeated("</e>", 2001) + "</r>"; },
          [](const xml::ElementNode *pRoot)
          {
              // The 1,000th element still sees the root's declaration. The next one declares the
              // prefix again, so the thousand inside it, down to level 2001, get the second URI.
              EXPECT_STREQ(firstDescendant(pRoot, 1000)->findAttribute("a", "q")->getNamespaceURI(), "urn:q");
              const xml::ElementNode *pDeepest = firstDescendant(pRoot, 2001);
              ASSERT_NE(pDeepest, nullptr);
              EXPECT_STREQ(pDeepest->findAttribute("a", "q")->getNamespaceURI(), "urn:q2");
          } },
        { "attribute defaults and entities of a DTD in 1 MB of prefixed elements",
          [] { return "<!DOCTYPE r [<!ATTLIST q:item kind CDATA 'disk' size CDATA '0' bus CDATA 'sata' q:flag CDATA 'no'>"
                      + numbered("<!ENTITY v", 100, " '<q:part n=\"1\"/>'>") + "]><r xmlns:q='urn:q' xmlns:s='urn:s'>"
                      + repeated("<q:item s:id='1'>&v7;&v42;<q:name>a</q:name></q:item>", 20000) + "</r>"; },
          [](const xml::ElementNode *pRoot)
          {
              // Each item begins with two entity references, whose text uses the prefix q without
              // declaring it. The last child element is the q:name written in the item itself.
              const xml::ElementNode *pItem = pRoot->getLastChildElement();
              ASSERT_NE(pItem, nullptr);
              EXPECT_STREQ(pItem->getNamespaceURI(), "urn:q");
              EXPECT_STREQ(pItem->findAttribute("id", "s")->getNamespaceURI(), "urn:s");
              EXPECT_STREQ(pItem->getLastChildElement()->getNamespaceURI(), "urn:q");
          } },
        { "namespaces declared in an entity's elements and on many attributes of one element",
          [] { return "<!DOCTYPE r [<!ENTITY c '<q:x xmlns:q=\"urn:e\" q:a=\"1\"><y/></q:x>'>]><r xmlns:q='urn:q'>&c;<d>&c;</d>"
                      "<f " + numbered("q:a", 1000, "='v' ") + "/></r>"; },
          [](const xml::ElementNode *pRoot)
          {
              const xml::ElementNode *pF = pRoot->getLastChildElement();
              ASSERT_NE(pF, nullptr);
              // The entity's element gives q another URI, and it is referred to twice before this.
              // That declaration must end with the element: the last of the thousand attributes,
              // a999, has the root's URI again.
              EXPECT_STREQ(pF->findAttribute("a999", "q")->getNamespaceURI(), "urn:q");
          } },
    };
    for (const auto &rRow : s_aOrdinary)
    {
        xml::Document doc;
        try
        {
            parseText(doc, rRow.pfnMake(), "ns.xml");
        }
        catch (const xml::XmlError &e)
        {
            // An ordinary document that is refused is reported with its row's name, and the loop
            // goes on with the next.
            ADD_FAILURE() << rRow.pszWhat << ": " << e.what();
            continue;
        }
        const xml::ElementNode *pRoot = doc.getRootElement();
        ASSERT_NE(pRoot, nullptr) << rRow.pszWhat;
        // Adds the row's name to any failure inside the check, which could otherwise not be told
        // from those of other rows.
        SCOPED_TRACE(rRow.pszWhat);
        rRow.pfnCheck(pRoot);
    }
}

TEST(XmlDocument, NoNetworkFetch)
{
    int hListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(hListen, 0);
    sockaddr_in addr;
    // The port stays zero, so the system picks a free one when the socket is bound; getsockname
    // then tells which.
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(hListen, (sockaddr *)&addr, sizeof(addr)), 0);
    socklen_t cbAddr = sizeof(addr);
    ASSERT_EQ(getsockname(hListen, (sockaddr *)&addr, &cbAddr), 0);
    // With the socket listening, the kernel completes a connection without an accept. A fetch
    // during the parse would thus wait in the queue and be found below.
    ASSERT_EQ(listen(hListen, 4), 0);
    // Without this the final accept would wait for ever in exactly the case the test hopes for.
    fcntl(hListen, F_SETFL, O_NONBLOCK);
    std::string strUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";

    xml::Document doc;
    // Both the external subset and an external entity used in the content point at the listener,
    // so either kind of fetch would show. The parse itself must still succeed.
    parseText(doc, "<!DOCTYPE r SYSTEM '" + strUrl + ".dtd' [<!ENTITY ext SYSTEM '" + strUrl + ".ent'>]>"
                   "<r>&ext;</r>");
    EXPECT_STREQ(doc.getRootElement()->getName(), "r");
    EXPECT_LT(accept(hListen, NULL, NULL), 0); /* nobody connected */
    close(hListen);
}

TEST(XmlDocument, FilesParsedAndMissing)
{
    ScratchDir dir;
    std::string strPath = dir.path("in.xml");
    writeFile(strPath, "<?xml version='1.0'?>\n<cfg>\n  <item n='1'/>\n  <item n='2'/>\n</cfg>\n");

    xml::Document doc;
    xml::XmlFileParser parser;
    parser.read(RTCString(strPath.c_str()), doc);
    const xml::ElementNode *pRoot = doc.getRootElement();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->getName(), "cfg");
    xml::ElementNodesList list;
    EXPECT_EQ(pRoot->getChildElements(list, "item"), 2);
    EXPECT_EQ(list.back()->getLineNumber(), 4);

    /* A missing file: the open fails before the document is touched. */
    std::string strMissing = dir.path("missing.xml");
    try
    {
        parser.read(RTCString(strMissing.c_str()), doc);
        ADD_FAILURE() << "parsed a missing file";
    }
    catch (const xml::ENELKFailure &e)
    {
        EXPECT_EQ(e.rc(), VERR_FILE_NOT_FOUND);
        // The fixed text is 23 characters before the path and 15 after it, 38 together. What
        // follows is the status text, which is not compared.
        EXPECT_EQ(strncmp(e.what(), ("Runtime error opening '" + strMissing + "' for reading: ").c_str(),
                          strMissing.size() + 38), 0) << e.what();
    }
    // The same pointer as before, so the old tree was kept and not built again.
    EXPECT_EQ(doc.getRootElement(), pRoot);
    EXPECT_STREQ(doc.getRootElement()->getName(), "cfg");

    /* A malformed file names itself in the error and leaves the document empty. */
    std::string strBad = dir.path("bad.xml");
    writeFile(strBad, "<cfg>\n<unclosed>\n</cfg>");
    try
    {
        // The same parser object is used again after its failed open, and below after this parse
        // error.
        parser.read(RTCString(strBad.c_str()), doc);
        ADD_FAILURE() << "parsed a malformed file";
    }
    catch (const xml::XmlError &e)
    {
        EXPECT_NE(strstr(e.what(), ("Location: '" + strBad + "'").c_str()), nullptr) << e.what();
    }
    EXPECT_EQ(doc.getRootElement(), nullptr);

    /* A directory cannot be opened for reading. */
    parseText(doc, "<again/>");
    // The failure comes from opening, before any parsing, so the document keeps its tree as with
    // the missing file.
    EXPECT_THROW(parser.read(RTCString(dir.dir().c_str()), doc), xml::ENELKFailure);
    EXPECT_STREQ(doc.getRootElement()->getName(), "again");

    /* A file that opens but fails to read (offset 0 of the process's memory is unmapped): the
       read callback turns the failure into an I/O error and the parse fails with it. */
    if (access("/proc/self/mem", R_OK) == 0)
    {
        EXPECT_THROW(parser.read(RTCString("/proc/self/mem"), doc), xml::XmlError);
        // Here the open succeeded and the parse had begun, so the document is emptied as with
        // malformed text.
        EXPECT_EQ(doc.getRootElement(), nullptr);
    }
}

TEST(XmlDocument, CreateWithCommentAndWrite)
{
    xml::Document doc;
    xml::ElementNode *pRoot = doc.createRootElement("root", "made by a test");
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(doc.getRootElement(), pRoot);
    // The cast selects the overload for unsigned 32-bit values; a plain 2 is an int.
    pRoot->setAttribute("version", (uint32_t)2);
    xml::ElementNode *pChild = pRoot->createChild("child");
    pChild->createChild("leaf");
    pChild->createChild("leaf")->setAttribute("k", "v");
    // Given as plain characters. The markup characters are escaped on writing, as the expected
    // text shows.
    pRoot->createChild("text")->addContent("a < b & c");

    const char *pszExpected =
        "<?xml version=\"1.0\"?>\n"
        "<!--made by a test-->\n"
        "<root version=\"2\">\n"
        "  <child>\n"
        "    <leaf/>\n"
        "    <leaf k=\"v\"/>\n"
        "  </child>\n"
        "  <text>a &lt; b &amp; c</text>\n"
        "</root>\n";
    // Elements are indented by two blanks a level, but one that holds text stays on a single line,
    // as added blanks would become part of its content.
    EXPECT_EQ(writeToText(doc), pszExpected);

    try
    {
        doc.createRootElement("again");
        ADD_FAILURE() << "second root";
    }
    catch (const xml::EDocumentNotEmpty &e)
    {
        // The message only has to name the method that was called; the type of the exception
        // carries the meaning.
        EXPECT_NE(strstr(e.what(), "createRootElement"), nullptr) << e.what();
    }

    ScratchDir dir;
    std::string strPath = dir.path("out.xml");
    xml::XmlFileWriter writer(doc);
    writer.write(strPath.c_str(), false);
    std::string strFirst = readFile(strPath);
    EXPECT_EQ(strFirst, pszExpected);
    // A second write through the same writer must neither append nor change a byte.
    writer.write(strPath.c_str(), false);
    EXPECT_EQ(readFile(strPath), strFirst);

    /* What was written parses back to the same tree. */
    xml::Document back;
    xml::XmlFileParser parser;
    parser.read(RTCString(strPath.c_str()), back);
    // This works because the parser drops the blanks between elements. Kept, they would be text
    // and the writer would no longer indent.
    EXPECT_EQ(writeToText(back), pszExpected);

    /* The memory writer keeps only its last block. */
    xml::XmlMemWriter memWriter;
    void *pv1 = NULL, *pv2 = NULL;
    size_t cb1 = 0, cb2 = 0;
    memWriter.write(doc, &pv1, &cb1);
    // The second write replaces the block that pv1 points to, so only pv2 may be read from here
    // on.
    memWriter.write(back, &pv2, &cb2);
    EXPECT_EQ(std::string((const char *)pv2, cb2), pszExpected);
}

TEST(XmlDocument, WriteFailures)
{
    ScratchDir dir;
    xml::Document empty;
    xml::XmlFileWriter emptyWriter(empty);
    /* Nothing to save. */
    EXPECT_THROW(emptyWriter.write(dir.path("empty.xml").c_str(), false), xml::LogicError);

    xml::Document doc;
    // A document that can be saved, so the failures below come from the destination and not from
    // the content.
    doc.createRootElement("r");
    xml::XmlFileWriter writer(doc);
    /* The output file cannot be created. */
    try
    {
        writer.write(dir.path("no-such-dir/f.xml").c_str(), false);
        ADD_FAILURE() << "wrote into a missing directory";
    }
    catch (const xml::ENELKFailure &e)
    {
        EXPECT_NE(strstr(e.what(), "' for overwriting: "), nullptr) << e.what();
    }
    /* A full device refuses the bytes: the save fails instead of reporting success. */
    if (access("/dev/full", W_OK) == 0)
    {
        EXPECT_THROW(writer.write("/dev/full", false), xml::LogicError);
    }
}

/** Counts the errors libxml2 hands to a thread's own structured handler. */
static void countError(void *pvCount, xmlErrorPtr)
{
    // Must match libxml2's handler type, which passes the pointer given at registration first;
    // here that is the address of the test's counter.
    ++*static_cast<unsigned *>(pvCount);
}

TEST(XmlDocument, LibraryErrorsReachTheCallerNotStandardError)
{
    ScratchDir dir;
    std::string const strBad = dir.path("bad.xml");
    writeFile(strBad, "<cfg>\n<unclosed>\n</cfg>");
    xml::Document doc;
    doc.createRootElement("r");
    xml::Document parsed;

    bool const fFullDevice = access("/dev/full", W_OK) == 0;
    // The functions capture by reference, so the documents and the path declared above have to
    // outlive the table. A row whose device is missing is passed over through its flag.
    const struct { const char *pszName; bool fRun; std::function<void()> fnDo; } aCases[] =
    {
        { "memory",        true, [&] { parseText(parsed, "<a><b></a>&undeclared;<<"); } },
        { "guard stop",    true, [&] { parseText(parsed, "<!DOCTYPE r [<!ENTITY a0 'aaaaaaaaaa'>"
                                                   "<!ENTITY a1 '&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;'>"
                                                   "<!ENTITY a2 '&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;'>"
                                                   "<!ENTITY a3 '&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;'>"
                                                   "<!ENTITY a4 '&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;'>"
                                                   "<!ENTITY a5 '&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;'>"
                                                   "<!ENTITY a6 '&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;'>]>"
                                                   "<r x='&a6;'/>"); } },
        { "validity",      true, [&] { parseText(parsed, "<!DOCTYPE r [<!ATTLIST r a ID #IMPLIED b ID #IMPLIED>]>"
                                                         "<r a='1' b='2'/"); } },
        { "file",          true, [&] { xml::XmlFileParser parser; parser.read(RTCString(strBad.c_str()), parsed); } },
        { "full device",   fFullDevice, [&] { xml::XmlFileWriter(doc).write("/dev/full", false); } },
    };

    /* First with libxml2's default handlers, which print; then with a
       caller's own handler on this thread, which sees none of the layer's
       errors and is in place again afterwards. */
    unsigned cOwn = 0;
    for (bool fOwnHandler : { false, true })
    {
        if (fOwnHandler)
            xmlSetStructuredErrorFunc(&cOwn, countError);
        for (const auto &Case : aCases)
        {
            if (!Case.fRun)
                continue;
            // The capture starts and ends around each case, as only one can be active at a time.
            // The exception is therefore caught in between, so that the captured text is fetched
            // in either case.
            testing::internal::CaptureStderr();
            bool fThrew = false;
            try
            {
                Case.fnDo();
            }
            catch (const RTCError &)
            {
                fThrew = true;
            }
            std::string const strPrinted = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(fThrew) << Case.pszName;
            EXPECT_EQ(strPrinted, "") << Case.pszName << (fOwnHandler ? ", own handler" : "");
        }
    }
    // The caller's handler was set during the second round, yet none of the layer's errors reached
    // it.
    EXPECT_EQ(cOwn, 0u);

    // An unclosed element given directly to libxml2. It must reach the caller's handler, which
    // shows that the handler is in place again and that the zero above does not come from a
    // handler that never worked.
    xmlDocPtr pDoc = xmlReadMemory("<a>", 3, "own.xml", NULL, 0);
    EXPECT_EQ(pDoc, nullptr);
    EXPECT_GT(cOwn, 0u);
    // The handler points to a local counter, so it has to go before the test returns, or a later
    // error on this thread would write to dead stack memory.
    xmlSetStructuredErrorFunc(NULL, NULL);
}

TEST(XmlDocument, SafeSave)
{
    ScratchDir dir;
    xml::Document doc;
    doc.createRootElement("new");
    xml::XmlFileWriter writer(doc);
    EXPECT_STREQ(xml::XmlFileWriter::s_pszTmpSuff, "-tmp");
    EXPECT_STREQ(xml::XmlFileWriter::s_pszPrevSuff, "-prev");

    /* Over a file of 16 bytes the old version is kept. */
    std::string strPath = dir.path("f.xml");
    // Exactly 16 bytes, the smallest size used here for which a previous version is kept.
    writeFile(strPath, "0123456789abcdef");
    writer.write(strPath.c_str(), true);
    EXPECT_EQ(readFile(strPath), "<?xml version=\"1.0\"?>\n<new/>\n");
    EXPECT_EQ(readFile(strPath + "-prev"), "0123456789abcdef");
    EXPECT_FALSE(fileExists(strPath + "-tmp"));

    /* Again: the previous version is replaced by the last one. */
    writer.write(strPath.c_str(), true);
    EXPECT_EQ(readFile(strPath + "-prev"), "<?xml version=\"1.0\"?>\n<new/>\n");

    /* Over a file of 15 bytes, and over no file, no previous version is made. */
    std::string strSmall = dir.path("small.xml");
    // One byte less than before. The save itself goes the same way; only the "-prev" file is left
    // out.
    writeFile(strSmall, "0123456789abcde");
    writer.write(strSmall.c_str(), true);
    EXPECT_EQ(readFile(strSmall), "<?xml version=\"1.0\"?>\n<new/>\n");
    EXPECT_FALSE(fileExists(strSmall + "-prev"));
    EXPECT_FALSE(fileExists(strSmall + "-tmp"));
    std::string strFresh = dir.path("fresh.xml");
    writer.write(strFresh.c_str(), true);
    EXPECT_TRUE(fileExists(strFresh));
    EXPECT_FALSE(fileExists(strFresh + "-prev"));

    /* A name without file-name part. */
    std::string strDirName = dir.path("sub/");
    try
    {
        writer.write(strDirName.c_str(), true);
        ADD_FAILURE() << "saved to a directory name";
    }
    catch (const xml::LogicError &e)
    {
        EXPECT_EQ(strncmp(e.what(), "In '", 4), 0) << e.what();
    }
    // The refusal comes before anything is created: neither a temporary file nor the directory
    // appears.
    EXPECT_FALSE(fileExists(strDirName + "-tmp"));
    EXPECT_FALSE(fileExists(dir.path("sub")));

    /* Names too long for the suffixes: 4095 bytes fit the temporary name only. */
    for (size_t cch : { (size_t)4095, (size_t)5000 })
    {
        // Filled up to exactly cch bytes with the slash counted: a directory of 22 bytes leaves
        // 4095 - 22 - 1 = 4072 letters.
        std::string strLong = dir.dir() + "/" + std::string(cch - dir.dir().size() - 1, 'n');
        ASSERT_EQ(strLong.size(), cch);
        try
        {
            writer.write(strLong.c_str(), true);
            ADD_FAILURE() << "saved a name of " << cch << " bytes";
        }
        catch (const xml::ENELKFailure &e)
        {
            // The overflow is reported as an error and not met by cutting the name, which would
            // save to a different file.
            EXPECT_EQ(e.rc(), VERR_BUFFER_OVERFLOW);
            EXPECT_EQ(strncmp(e.what(), "RTStrCopy: ", 11), 0) << e.what();
        }
    }

    /* The temporary file cannot replace a directory of the target's name. */
    std::string strDirTarget = dir.path("target.xml");
    ASSERT_EQ(mkdir(strDirTarget.c_str(), 0700), 0);
    try
    {
        writer.write(strDirTarget.c_str(), true);
        ADD_FAILURE() << "replaced a directory";
    }
    catch (const xml::ENELKFailure &e)
    {
        // The message gives the target first and the temporary file second; the system's reason
        // after it is not compared.
        std::string strPrefix = "Failed to replace '" + strDirTarget + "' with '" + strDirTarget + "-tmp': ";
        EXPECT_EQ(strncmp(e.what(), strPrefix.c_str(), strPrefix.size()), 0) << e.what();
    }
}

TEST(XmlDocument, Copies)
{
    xml::Document doc;
    parseText(doc, "<r><a x='1'/></r>");
    std::string strText = writeToText(doc);

    xml::Document copy(doc);
    EXPECT_EQ(copy.getRootElement(), nullptr); /* only libxml2's document is copied */
    EXPECT_EQ(writeToText(copy), strText);

    xml::Document assigned;
    // Gives the target a tree of its own first, which the assignment has to drop together with its
    // text.
    assigned.createRootElement("other");
    assigned = doc;
    EXPECT_EQ(assigned.getRootElement(), nullptr);
    EXPECT_EQ(writeToText(assigned), strText);

    const xml::ElementNode *pRoot = doc.getRootElement();
    xml::Document &rSelf = doc;
    doc = rSelf;
    // Assigning a document to itself must leave it alone: the same root is still there, whereas a
    // real copy would have lost its object tree.
    EXPECT_EQ(doc.getRootElement(), pRoot);
    EXPECT_EQ(writeToText(doc), strText);

    // The extra parentheses keep this from being read as the declaration of a function.
    xml::Document emptyCopy((xml::Document()));
    EXPECT_EQ(writeToText(emptyCopy), "");
    // The target still holds the text of the earlier assignment, so this shows that an empty
    // source clears it.
    assigned = emptyCopy;
    EXPECT_EQ(writeToText(assigned), "");
}

// At file scope because the loader is a plain function pointer and cannot carry a counter of its
// own.
static int g_cLoaderCalls = 0;

static xmlParserInput *countingLoader(const char *pszUrl, const char *pszId, xmlParserCtxt *pCtxt)
{
    g_cLoaderCalls++;
    // Passes the request on, so that counting does not stop the file from being loaded.
    return xml::GlobalLock::callDefaultLoader(pszUrl, pszId, pCtxt);
}

TEST(XmlDocument, GlobalLockEntityLoader)
{
    // Remembered to compare with afterwards, whatever loader was in place before the test.
    xmlExternalEntityLoader pfnBefore = xmlGetExternalEntityLoader();
    ScratchDir dir;
    std::string strPath = dir.path("ent.txt");
    writeFile(strPath, "entity text");
    {
        xml::GlobalLock lock;
        lock.setExternalEntityLoader(countingLoader);
        EXPECT_EQ(xmlGetExternalEntityLoader(), (xmlExternalEntityLoader)countingLoader);

        xmlParserCtxt *pCtxt = xmlNewParserCtxt();
        ASSERT_NE(pCtxt, nullptr);
        // Asks libxml2 directly, so the count of 1 shows that its own requests go through the
        // installed function.
        xmlParserInput *pInput = xmlLoadExternalEntity(strPath.c_str(), NULL, pCtxt);
        EXPECT_EQ(g_cLoaderCalls, 1);
        ASSERT_NE(pInput, nullptr);
        xmlFreeInputStream(pInput);
        xmlFreeParserCtxt(pCtxt);
    }
    // The end of the block destroyed the lock, and with it the replacement.
    EXPECT_EQ(xmlGetExternalEntityLoader(), pfnBefore);
    {
        /* A lock that replaces nothing restores nothing. */
        xml::GlobalLock lock;
    }
    EXPECT_EQ(xmlGetExternalEntityLoader(), pfnBefore);
}

TEST(XmlDocument, ParsingWaitsForTheGlobalLock)
{
    std::atomic<bool> fParsed(false);
    // Declared outside the block so that the thread can be joined after the lock is gone. A join
    // inside would never return, as the thread waits for that lock.
    std::thread parserThread;
    {
        xml::GlobalLock lock;
        parserThread = std::thread([&fParsed]()
        {
            xml::Document doc;
            parseText(doc, "<r/>");
            fParsed = true;
        });
        // Gives the thread time to reach the parser. If it starts later than this the check still
        // passes, so a slow machine causes no false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(fParsed.load());
    }
    parserThread.join();
    // Once the lock is released the parse must go through, so the thread was waiting and had not
    // failed.
    EXPECT_TRUE(fParsed.load());
}

} /* namespace */
