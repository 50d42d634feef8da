/*
 * Tests of the XML node tree over parsed documents: node kinds, names and
 * namespaces, sibling and child navigation, path and id look-ups, document
 * order, the typed getters of element and attribute values, the changes
 * that grow a tree (children, text, attributes of every type) and the loop
 * over named child elements.
 */
#include <gtest/gtest.h>

#include <nelk/cpp/xml.h>
#include <nelk/err.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/** A document parsed from a text, with its root element. */
struct Parsed
{
    // The parser is a local and gone when the constructor returns, so the tree has to live in doc.
    // The length comes from strlen(), which leaves the terminator out of the parsed text.
    explicit Parsed(const char *pszXml)
    {
        xml::XmlMemParser parser;
        parser.read(pszXml, strlen(pszXml), RTCString("test.xml"), doc);
        pRoot = doc.getRootElement();
    }
    // pRoot and the node pointers obtained through it point into this document, so they must not
    // be used after the Parsed object is destroyed.
    xml::Document doc;
    xml::ElementNode *pRoot = NULL;
};

static const char g_szSample[] =
    "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" a=\"1\" p:b=\"2\">\n"
    "  <a><x/></a>\n"
    "  <a><b>first-b</b></a>\n"
    "  <p:c id=\"c1\">text</p:c>\n"
    "  <!-- comment -->\n"
    "  <d id=\"d1\"/>\n"
    "  <d id=\"d2\" v=\"0x1F\"/>\n"
    "  mixed\n"
    "  <abc/><abcde/>\n"
    "  <e xmlns=\"urn:default\"/>\n"
    "</root>\n";

TEST(XmlTree, KindsNamesAndNamespaces)
{
    Parsed p(g_szSample);
    ASSERT_NE(p.pRoot, nullptr);
    EXPECT_TRUE(p.pRoot->isElement());
    EXPECT_FALSE(p.pRoot->isAttribute());
    EXPECT_STREQ(p.pRoot->getName(), "root");
    // The root element has no parent node; the document is not reported as one.
    EXPECT_EQ(p.pRoot->getParent(), nullptr);
    EXPECT_EQ(p.pRoot->getPrevSibiling(), nullptr);
    EXPECT_EQ(p.pRoot->getNextSibiling(), nullptr);
    EXPECT_EQ(p.pRoot->getNextSibilingElement(), nullptr);

    const xml::AttributeNode *pA = p.pRoot->findAttribute("a");
    ASSERT_NE(pA, nullptr);
    EXPECT_TRUE(pA->isAttribute());
    EXPECT_FALSE(pA->isElement());
    EXPECT_EQ(pA->getPrefix(), nullptr);
    EXPECT_EQ(pA->getParent(), p.pRoot);
    // An attribute reports the line of the element that carries it.
    EXPECT_EQ(pA->getLineNumber(), p.pRoot->getLineNumber());

    // A look-up without a namespace ignores the prefix, so "b" finds p:b. Once a prefix is given
    // it must match: q:b is not found, and neither is the unprefixed a when asked for under p.
    const xml::AttributeNode *pB = p.pRoot->findAttribute("b");
    ASSERT_NE(pB, nullptr);
    EXPECT_STREQ(pB->getPrefix(), "p");
    EXPECT_STREQ(pB->getNamespaceURI(), "urn:p");
    EXPECT_EQ(p.pRoot->findAttribute("b", "p"), pB);
    EXPECT_EQ(p.pRoot->findAttribute("b", "q"), nullptr);
    EXPECT_EQ(p.pRoot->findAttribute("a", "p"), nullptr);
    // Attributes are siblings of each other in document order, here a and then p:b.
    EXPECT_EQ(pA->getNextSibiling(), pB);
    EXPECT_EQ(pB->getPrevSibiling(), pA);

    const xml::ElementNode *pC = p.pRoot->findChildElement("c");
    ASSERT_NE(pC, nullptr);
    EXPECT_STREQ(pC->getPrefix(), "p");
    EXPECT_STREQ(pC->getNamespaceURI(), "urn:p");
    // The namespace argument is compared with the prefix "p", not with the URI "urn:p". Mind the
    // order: the NS methods take it before the name, findAttribute() after it.
    EXPECT_EQ(p.pRoot->findChildElementNS("p", "c"), pC);
    EXPECT_EQ(p.pRoot->findChildElementNS("q", "c"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementNS("p", "a"), nullptr);
    EXPECT_TRUE(pC->nameEqualsNS("p", "c"));
    EXPECT_TRUE(pC->nameEquals("c"));
    EXPECT_FALSE(pC->nameEqualsNS("q", "c"));
    EXPECT_EQ(pC->getLineNumber(), 4);

    /* A default namespace: URI without prefix, so a namespace argument never matches. */
    const xml::ElementNode *pE = p.pRoot->findChildElement("e");
    ASSERT_NE(pE, nullptr);
    EXPECT_EQ(pE->getPrefix(), nullptr);
    EXPECT_STREQ(pE->getNamespaceURI(), "urn:default");
    // An empty prefix does not stand for "no prefix" either.
    EXPECT_EQ(p.pRoot->findChildElementNS("", "e"), nullptr);

    /* Content: the one non-blank text, no name; the comment is not in the tree. */
    int cContent = 0, cElements = 0;
    // Walks child elements and text nodes together. Text nodes answer null for name, prefix and
    // value, so code that loops over children this way has to check the kind before using a name.
    for (const xml::Node *pNode = p.pRoot->getFirstChild(); pNode; pNode = pNode->getNextSibiling())
    {
        EXPECT_EQ(pNode->getParent(), p.pRoot);
        if (pNode->isContent())
        {
            cContent++;
            EXPECT_EQ(pNode->getName(), nullptr);
            EXPECT_EQ(pNode->getPrefix(), nullptr);
            EXPECT_EQ(pNode->getValue(), nullptr); /* a text node has no children */
            EXPECT_FALSE(pNode->isElement());
        }
        else
        {
            EXPECT_TRUE(pNode->isElement());
            cElements++;
        }
    }
    // The two <a>, <p:c>, the two <d>, <abc>, <abcde> and <e>; the nested <x> and <b> are not
    // children of the root.
    EXPECT_EQ(cElements, 8);
    // Only a lower bound, as blank runs between elements may or may not be kept as text nodes.
    EXPECT_GE(cContent, 1);
    EXPECT_STREQ(p.pRoot->getFirstChildElement()->getName(), "a");
    EXPECT_STREQ(p.pRoot->getLastChildElement()->getName(), "e");
    EXPECT_TRUE(p.pRoot->getLastChild()->isContent()); /* the text after <e/> */
    // The line break before the first <a> has left no node, although the one after <e/> has.
    EXPECT_EQ(p.pRoot->getFirstChild(), p.pRoot->getFirstChildElement());
}

TEST(XmlTree, NameComparisonWithLength)
{
    Parsed p(g_szSample);
    const xml::ElementNode *pAbc = p.pRoot->findChildElement("abc");
    const xml::ElementNode *pAbcde = p.pRoot->findChildElement("abcde");
    ASSERT_NE(pAbc, nullptr);
    ASSERT_NE(pAbcde, nullptr);
    // The first three characters of "abcd" are compared, and the element name must end there as
    // well: <abc> matches, while <abcde> does not although it starts the same way.
    EXPECT_TRUE(pAbc->nameEqualsN("abcd", 3));
    EXPECT_FALSE(pAbcde->nameEqualsN("abcd", 3));
    // A zero length matches nothing, not even as an empty prefix of the name.
    EXPECT_FALSE(pAbc->nameEqualsN("abcd", 0));
    EXPECT_FALSE(pAbc->nameEqualsN(NULL, 3));
    EXPECT_FALSE(pAbc->nameEqualsN("ab", 3)); /* given name shorter than the length */
    // Equal names are not enough when a prefix is asked for and the element has none.
    EXPECT_FALSE(pAbc->nameEqualsN("abc", 3, "p"));
    EXPECT_FALSE(pAbc->nameEquals(NULL));
}

TEST(XmlTree, PathAndIdLookups)
{
    Parsed p(g_szSample);
    // The first <a> holds only <x>, so the search must go on to the second <a> to find <b>. Taking
    // the first match of each step for good would miss it.
    const xml::ElementNode *pB = p.pRoot->findChildElementP("a/b");
    ASSERT_NE(pB, nullptr);
    EXPECT_STREQ(pB->getValue(), "first-b");
    EXPECT_STREQ(p.pRoot->findChildElementValueP("a/b"), "first-b");
    EXPECT_NE(p.pRoot->findChildElementP("a/x"), nullptr);
    // A leading, doubled or trailing slash makes an empty step, and such a path finds nothing; the
    // empty step is not skipped.
    EXPECT_EQ(p.pRoot->findChildElementP("/a"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementP("a//b"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementP("a/b/"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementP("a/zz"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementP("c", "p"), p.pRoot->findChildElement("c"));
    EXPECT_EQ(p.pRoot->findChildElementP("a/b", "p"), nullptr); /* the namespace applies to every step */
    EXPECT_EQ(p.pRoot->findChildElementValueP("nothing"), nullptr);
    // The result is null both when the path leads nowhere and when the element lacks the
    // attribute, so a caller cannot tell the two cases apart.
    EXPECT_STREQ(p.pRoot->findChildElementAttributeValueP("c", "id"), "c1");
    EXPECT_EQ(p.pRoot->findChildElementAttributeValueP("c", "nope"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementAttributeValueP("zz", "id"), nullptr);

    // The id is searched without regard to the element name: "d2" sits on a <d>, "c1" on the
    // <p:c>.
    const xml::ElementNode *pD2 = p.pRoot->findChildElementFromId("d2");
    ASSERT_NE(pD2, nullptr);
    EXPECT_STREQ(pD2->findAttributeValue("v"), "0x1F");
    EXPECT_STREQ(p.pRoot->findChildElementFromId("c1")->getName(), "c");
    EXPECT_EQ(p.pRoot->findChildElementFromId("d3"), nullptr);
    EXPECT_EQ(p.pRoot->findChildElementFromId(NULL), nullptr);

    /* An empty id is a value; an id attribute without any value matches nothing. */
    Parsed pEmptyId("<r><x id=''/><y id='t'/><z/></r>");
    // The empty id on <x> and the missing one on <z> must not disturb the search for "t".
    EXPECT_STREQ(pEmptyId.pRoot->findChildElementFromId("t")->getName(), "y");
    EXPECT_STREQ(pEmptyId.pRoot->findChildElementFromId("")->getName(), "x");
    // The look-up returns a const pointer, but setAttribute() changes the element.
    xml::ElementNode *pZ = const_cast<xml::ElementNode *>(pEmptyId.pRoot->findChildElement("z"));
    // The cast selects the string overload among the many of setAttribute(). The null value leaves
    // an attribute that exists but has no value, so the look-up with a null id below checks that
    // two nulls do not count as equal.
    pZ->setAttribute("id", (const char *)NULL);
    EXPECT_EQ(pZ->findAttributeValue("id"), nullptr);
    EXPECT_EQ(pEmptyId.pRoot->findChildElementFromId(NULL), nullptr);
}

TEST(XmlTree, SiblingsAndDocumentOrder)
{
    Parsed p(g_szSample);
    const xml::ElementNode *pD1 = p.pRoot->findChildElementFromId("d1");
    ASSERT_NE(pD1, nullptr);
    // The element forms of the sibling getters pass over whatever lies between <p:c> and the first
    // <d>.
    EXPECT_EQ(pD1->getPrevSibilingElement(), p.pRoot->findChildElement("c"));
    // The search starts after the element itself, so from d1 it finds d2 and not d1 again.
    EXPECT_EQ(pD1->findNextSibilingElement("d"), p.pRoot->findChildElementFromId("d2"));
    /* The nearest preceding <a> is the second one, which holds <b>. */
    EXPECT_NE(pD1->findPrevSibilingElement("a")->findChildElement("b"), nullptr);
    // There is a preceding c, but its prefix is p.
    EXPECT_EQ(pD1->findPrevSibilingElement("c", "q"), nullptr);
    // An <x> does exist, but as a child of the first <a>; the sibling search does not descend.
    EXPECT_EQ(pD1->findNextSibilingElement("x"), nullptr);

    std::vector<std::string> order;
    // Visits each element before its children, and the children in document order. The same root
    // is passed on each call, as it bounds the walk.
    for (const xml::ElementNode *pElm = p.pRoot; pElm; pElm = pElm->getNextTreeElement(p.pRoot))
        order.push_back(pElm->getName());
    const std::vector<std::string> expected = { "root", "a", "x", "a", "b", "c", "d", "d", "abc", "abcde", "e" };
    EXPECT_EQ(order, expected);

    /* Below a subtree the walk stops at its root. */
    const xml::ElementNode *pFirstA = p.pRoot->getFirstChildElement();
    EXPECT_STREQ(pFirstA->getNextTreeElement(pFirstA)->getName(), "x");
    // The <x> is the last element below the first <a>, so the walk ends here even though more
    // elements follow that <a> in the document.
    EXPECT_EQ(pFirstA->getNextTreeElement(pFirstA)->getNextTreeElement(pFirstA), nullptr);
    /* Without a root the walk climbs to the top. */
    EXPECT_STREQ(pFirstA->getNextTreeElement(pFirstA)->getNextTreeElement()->getName(), "a");

    /* The writable form answers the same element. */
    xml::ElementNode *pMutable = p.pRoot->getNextTreeElement(p.pRoot);
    EXPECT_EQ(pMutable, pFirstA);
}

TEST(XmlTree, ChildListsAndLoop)
{
    Parsed p(g_szSample);
    xml::ElementNodesList list;
    // The return value counts what this call added, not the size of the list: 2 for the <d>
    // elements, then 8 for the whole set of children. The list ends up with 10 entries, both <d>
    // elements among them twice.
    EXPECT_EQ(p.pRoot->getChildElements(list, "d"), 2);
    EXPECT_EQ(p.pRoot->getChildElements(list), 8);
    EXPECT_EQ(list.size(), 10u); /* appended, not cleared */

    // Each call of forAllNodes() hands out the next match in document order, then null. Further
    // calls after the end keep returning null.
    xml::NodesLoop loop(*p.pRoot, "d");
    const xml::ElementNode *p1 = loop.forAllNodes();
    const xml::ElementNode *p2 = loop.forAllNodes();
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_STREQ(p1->findAttributeValue("id"), "d1");
    EXPECT_STREQ(p2->findAttributeValue("id"), "d2");
    EXPECT_EQ(loop.forAllNodes(), nullptr);
    EXPECT_EQ(loop.forAllNodes(), nullptr);

    xml::NodesLoop none(*p.pRoot, "missing");
    EXPECT_EQ(none.forAllNodes(), nullptr);
    // Without a name the loop covers child elements of whatever name; <abc> has none, so the first
    // call already ends it.
    xml::NodesLoop leaf(*p.pRoot->findChildElement("abc"));
    EXPECT_EQ(leaf.forAllNodes(), nullptr);
}

TEST(XmlTree, ElementValues)
{
    Parsed p("<r><mixed><b/>x</mixed><t>true</t><y>yes</y><one>1</one><f>false</f><n>no</n><z>0</z>"
             "<F>False</F><on>on</on><hex>0x1F</hex><oct>010</oct><bad>12abc</bad><neg>-7</neg>"
             "<big>4294967296</big><u64>18446744073709551615</u64><empty/><sp> 5</sp></r>");
    ASSERT_NE(p.pRoot, nullptr);
    EXPECT_EQ(p.pRoot->findChildElement("mixed")->getValue(), nullptr); /* first child is <b/> */

    // For a row with fOk false, fValue only decides the start value, which must survive the failed
    // call.
    struct BoolCase { const char *pszElm; bool fOk; bool fValue; };
    // Only the exact lower-case words and the digits 1 and 0 are accepted. "False" fails on its
    // capital letter, and "0x1F" is no truth value although it is a non-zero number.
    static const BoolCase s_aBools[] =
    {
        { "t", true, true }, { "y", true, true }, { "one", true, true },
        { "f", true, false }, { "n", true, false }, { "z", true, false },
        { "F", false, false }, { "on", false, false }, { "empty", false, false }, { "hex", false, false },
    };
    for (const BoolCase &c : s_aBools)
    {
        // Starts as the opposite of fValue, so a success has to write the variable. For "t" it
        // goes from false to true; for "F" it starts as true and must still be true after the
        // failure.
        bool f = !c.fValue;
        const bool fInitial = f;
        EXPECT_EQ(p.pRoot->findChildElement(c.pszElm)->getElementValue(&f), c.fOk) << c.pszElm;
        EXPECT_EQ(f, c.fOk ? c.fValue : fInitial) << c.pszElm;
    }

    uint32_t u32 = 0;
    // getElementValue() takes the base from the prefix: 0x1F is 31, and 010 is octal 8.
    // copyValue() reads base 10, so the same 010 becomes 10 there. Swapping one for the other can
    // change a result without an error.
    EXPECT_TRUE(p.pRoot->findChildElement("hex")->getElementValue(&u32));
    EXPECT_EQ(u32, 31u);
    EXPECT_TRUE(p.pRoot->findChildElement("oct")->getElementValue(&u32));
    EXPECT_EQ(u32, 8u);
    EXPECT_TRUE(p.pRoot->findChildElement("oct")->copyValue(u32));
    EXPECT_EQ(u32, 10u);
    EXPECT_FALSE(p.pRoot->findChildElement("hex")->copyValue(u32)); /* base 10 only */
    // A number must fill the whole text and fit the type. Refused are trailing letters, 4294967296
    // as one more than 32 bits hold, an empty element and a leading blank.
    EXPECT_FALSE(p.pRoot->findChildElement("bad")->getElementValue(&u32));
    EXPECT_FALSE(p.pRoot->findChildElement("big")->getElementValue(&u32));
    EXPECT_FALSE(p.pRoot->findChildElement("empty")->getElementValue(&u32));
    EXPECT_FALSE(p.pRoot->findChildElement("sp")->getElementValue(&u32));

    int32_t i32 = 0;
    EXPECT_TRUE(p.pRoot->findChildElement("neg")->getElementValue(&i32));
    EXPECT_EQ(i32, -7);
    EXPECT_TRUE(p.pRoot->findChildElement("neg")->copyValue(i32));
    int64_t i64 = 0;
    EXPECT_TRUE(p.pRoot->findChildElement("big")->getElementValue(&i64));
    EXPECT_EQ(i64, INT64_C(4294967296));
    EXPECT_TRUE(p.pRoot->findChildElement("big")->copyValue(i64));
    uint64_t u64 = 0;
    EXPECT_TRUE(p.pRoot->findChildElement("u64")->getElementValue(&u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(p.pRoot->findChildElement("u64")->copyValue(u64));
    // The largest unsigned 64-bit value does not fit the signed type and is refused, not wrapped
    // to -1.
    EXPECT_FALSE(p.pRoot->findChildElement("u64")->getElementValue(&i64));

    /* Through paths, with and without a default. */
    EXPECT_TRUE(p.pRoot->getChildElementValueP("hex", &u32));
    EXPECT_EQ(u32, 31u);
    EXPECT_FALSE(p.pRoot->getChildElementValueP("missing", &u32));
    // Clears the 31 left by the earlier look-up, so the 5 can only come from the default.
    u32 = 0;
    EXPECT_TRUE(p.pRoot->getChildElementValueDefP("missing", 5u, &u32));
    EXPECT_EQ(u32, 5u);
    // The default stands in for a missing element only. <bad> exists but cannot be converted, so
    // the call fails and does not fall back to 5.
    EXPECT_FALSE(p.pRoot->getChildElementValueDefP("bad", 5u, &u32));
    bool f = false;
    EXPECT_TRUE(p.pRoot->getChildElementValueDefP("missing", true, &f));
    EXPECT_TRUE(f);
    EXPECT_TRUE(p.pRoot->getChildElementValueP("f", &f));
    EXPECT_FALSE(f);
    EXPECT_TRUE(p.pRoot->getChildElementValueDefP("missing", INT64_C(-3), &i64));
    EXPECT_EQ(i64, -3);
    // An element that is present wins over the default.
    EXPECT_TRUE(p.pRoot->getChildElementValueDefP("neg", 0, &i32));
    EXPECT_EQ(i32, -7);
    EXPECT_TRUE(p.pRoot->getChildElementValueP("u64", &u64));
}

TEST(XmlTree, AttributeValues)
{
    // The C++ escape leaves a single backslash in the document: a\b.
    Parsed p("<r path='a\\b' n='0x10' neg='-2' t='yes' bad='1x' empty='' big='18446744073709551615'/>");
    ASSERT_NE(p.pRoot, nullptr);

    RTCString str;
    // The two overloads differ in more than how the result is passed: the pointer form turns
    // backslashes into slashes and gives a/b, while the reference form returns a\b as stored.
    EXPECT_TRUE(p.pRoot->getAttributeValuePath("path", &str));
    EXPECT_STREQ(str.c_str(), "a/b");
    EXPECT_TRUE(p.pRoot->getAttributeValuePath("path", str));
    EXPECT_STREQ(str.c_str(), "a\\b");
    EXPECT_TRUE(p.pRoot->getAttributeValue("n", &str));
    EXPECT_STREQ(str.c_str(), "0x10");
    // A preset text shows that a failed look-up leaves the output alone.
    str = "kept";
    EXPECT_FALSE(p.pRoot->getAttributeValue("missing", str));
    EXPECT_STREQ(str.c_str(), "kept");

    const char *psz = "kept";
    EXPECT_TRUE(p.pRoot->getAttributeValue("t", psz));
    EXPECT_STREQ(psz, "yes");
    EXPECT_TRUE(p.pRoot->getAttributeValue("empty", &psz));
    // An empty attribute counts as found, but its value may come back as null or as an empty
    // string. Callers of this form have to cope with both.
    EXPECT_TRUE(psz == NULL || *psz == '\0');
    EXPECT_FALSE(p.pRoot->getAttributeValue("missing", &psz));

    uint32_t u32 = 0;
    // As with elements, the prefix selects the base, so 0x10 is 16.
    EXPECT_TRUE(p.pRoot->getAttributeValue("n", u32));
    EXPECT_EQ(u32, 16u);
    EXPECT_FALSE(p.pRoot->getAttributeValue("bad", &u32));
    // Present but empty is a success for the string getters and a failure for the numeric ones.
    EXPECT_FALSE(p.pRoot->getAttributeValue("empty", u32));
    EXPECT_FALSE(p.pRoot->getAttributeValue("missing", u32));
    // A value beyond 32 bits is refused, not cut down to its low part.
    EXPECT_FALSE(p.pRoot->getAttributeValue("big", u32));
    int32_t i32 = 0;
    EXPECT_TRUE(p.pRoot->getAttributeValue("neg", &i32));
    EXPECT_EQ(i32, -2);
    int64_t i64 = 0;
    EXPECT_TRUE(p.pRoot->getAttributeValue("neg", i64));
    EXPECT_EQ(i64, -2);
    uint64_t u64 = 0;
    EXPECT_TRUE(p.pRoot->getAttributeValue("big", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    bool f = false;
    EXPECT_TRUE(p.pRoot->getAttributeValue("t", f));
    EXPECT_TRUE(f);
    // The text 0x10 is a valid number but not one of the truth words.
    EXPECT_FALSE(p.pRoot->getAttributeValue("n", &f));
    EXPECT_FALSE(p.pRoot->getAttributeValue("missing", &f));
}

/** An element that no libxml2 node backs. */
class BareElement : public xml::ElementNode
{
public:
    // With null for each argument there is no name to return and no node under which a child could
    // be created, the two cases checked at the end of the next test.
    BareElement() : xml::ElementNode(NULL, NULL, NULL, NULL) {}
};

TEST(XmlTree, Changes)
{
    xml::Document doc;
    xml::ElementNode *pRoot = doc.createRootElement("root");
    ASSERT_NE(pRoot, nullptr);

    xml::AttributeNode *pAttr = pRoot->setAttribute("name", "first");
    ASSERT_NE(pAttr, nullptr);
    EXPECT_TRUE(pAttr->isAttribute());
    EXPECT_EQ(pAttr->getParent(), pRoot);
    // Setting a name that exists changes the value in place and returns the same wrapper, so
    // pointers to the attribute stay valid and see the new value.
    EXPECT_EQ(pRoot->setAttribute("name", RTCString("second")), pAttr);
    EXPECT_STREQ(pAttr->getValue(), "second");
    EXPECT_STREQ(pRoot->findAttributeValue("name"), "second");
    EXPECT_EQ(pAttr->getNextSibiling(), nullptr); /* no second attribute */

    struct Case { const char *pszName; const char *pszExpected; };
    // The casts select the overload by width and sign. The values lie beyond what a neighbouring
    // type could hold: 4000000000 exceeds int32_t, and the 64-bit ones are the limits of their
    // types.
    pRoot->setAttribute("i32", (int32_t)-5);
    pRoot->setAttribute("u32", (uint32_t)4000000000U);
    pRoot->setAttribute("i64", INT64_MIN);
    pRoot->setAttribute("u64", UINT64_MAX);
    // Written in lower case with a 0x prefix, 31 as "0x1f", the form from which the numeric
    // getters recognise base 16.
    pRoot->setAttributeHex("hex", 0x1fU);
    pRoot->setAttribute("yes", true);
    pRoot->setAttribute("no", false);
    // Backslashes are changed to slashes when stored, so c:\dir\f is written as c:/dir/f.
    pRoot->setAttributePath("path", RTCString("c:\\dir\\f"));
    static const Case s_aCases[] =
    {
        { "i32", "-5" }, { "u32", "4000000000" }, { "i64", "-9223372036854775808" },
        { "u64", "18446744073709551615" }, { "hex", "0x1f" }, { "yes", "true" }, { "no", "false" },
        { "path", "c:/dir/f" },
    };
    for (const Case &c : s_aCases)
        EXPECT_STREQ(pRoot->findAttributeValue(c.pszName), c.pszExpected) << c.pszName;

    xml::ElementNode *pChild = pRoot->createChild("child");
    ASSERT_NE(pChild, nullptr);
    EXPECT_EQ(pChild->getParent(), pRoot);
    EXPECT_EQ(pRoot->getFirstChildElement(), pChild);
    xml::ContentNode *pText = pChild->addContent("hello");
    ASSERT_NE(pText, nullptr);
    EXPECT_TRUE(pText->isContent());
    EXPECT_STREQ(pChild->getValue(), "hello");
    /* Text after text: libxml2 merges them; the new wrapper refers to the merged node. */
    xml::ContentNode *pMore = pChild->addContent(RTCString(" world"));
    ASSERT_NE(pMore, nullptr);
    EXPECT_STREQ(pChild->getValue(), "hello world");
    // An element after text gives <child> mixed content, which also decides how the writer lays it
    // out below.
    xml::ElementNode *pGrand = pChild->createChild("grand");
    EXPECT_EQ(pChild->getLastChildElement(), pGrand);
    // The new element is the last one in the document, so a walk without a bound climbs to the
    // top, finds nothing further and ends.
    EXPECT_EQ(pGrand->getNextTreeElement(), nullptr);
    EXPECT_EQ(pRoot->getNextTreeElement(), pChild);

    BareElement bare;
    EXPECT_EQ(bare.getName(), nullptr);
    try
    {
        bare.createChild("x");
        ADD_FAILURE() << "child of an element without libxml2 node";
    }
    catch (const xml::ENodeIsNotElement &e)
    {
        EXPECT_EQ(strncmp(e.what(), "In '", 4), 0) << e.what();
        // The message names the method that refused the call, in the same "In '...'" form as other
        // logic errors.
        EXPECT_NE(strstr(e.what(), "createChild"), nullptr) << e.what();
    }

    void *pv = NULL;
    size_t cb = 0;
    xml::XmlMemWriter writer;
    writer.write(doc, &pv, &cb);
    // The string is built from pointer and size, so the buffer needs no terminator, and it is
    // copied while the writer still exists.
    std::string strOut((const char *)pv, cb);
    // Compares the whole output. Attributes appear in the order they were first set, so "name"
    // stays in front despite its later change. Because <child> holds text, its content stays on
    // one line, where added indentation would alter that text.
    EXPECT_EQ(strOut,
              "<?xml version=\"1.0\"?>\n"
              "<root name=\"second\" i32=\"-5\" u32=\"4000000000\" i64=\"-9223372036854775808\" "
              "u64=\"18446744073709551615\" hex=\"0x1f\" yes=\"true\" no=\"false\" path=\"c:/dir/f\">\n"
              "  <child>hello world<grand/></child>\n"
              "</root>\n");
}

} /* namespace */
