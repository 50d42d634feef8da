/*
 * Fuzz target: the XML memory parser and the node tree built over what it
 * accepts.  The bytes (an exact-size heap copy, so over-reads show) are
 * parsed into a document; a failure must be an xml::XmlError.  An accepted
 * document is walked in document order through every element, its
 * attributes, values, typed getters and path look-ups; then it is written
 * to memory, and the text written must parse again into a tree with the same
 * elements in the same order; the same bytes read from a scratch file by the
 * file parser give the same elements.  A change (new attribute and child)
 * must read back.
 */
#include "fuzz-input.h"

#include <nelk/cpp/xml.h>

#include <libxml/xmlerror.h>

#include <new>
#include <string>
#include <vector>

namespace
{

void quietErrors(void *, const char *, ...)
{
}

/** The element names in document order, touching every getter on the way. */
std::vector<std::string> walk(const xml::ElementNode *pRoot)
{
    std::vector<std::string> names;
    for (const xml::ElementNode *pElm = pRoot; pElm; pElm = pElm->getNextTreeElement(pRoot))
    {
        FUZZ_CHECK(pElm->isElement() && pElm->getName());
        names.push_back(pElm->getName());
        (void)pElm->getLineNumber();
        uint64_t u64;
        int32_t i32;
        bool f;
        (void)pElm->getElementValue(&u64);
        (void)pElm->getElementValue(&i32);
        (void)pElm->getElementValue(&f);
        (void)pElm->copyValue(u64);
        for (const xml::Node *pChild = pElm->getFirstChild(); pChild; pChild = pChild->getNextSibiling())
        {
            FUZZ_CHECK(pChild->getParent() == pElm);
            FUZZ_CHECK(pChild->isElement() || pChild->isContent());
            (void)pChild->getValue();
        }
        const xml::ElementNode *pFirst = pElm->getFirstChildElement();
        if (pFirst)
        {
            FUZZ_CHECK(pElm->findChildElement(pFirst->getName()) != NULL);
            std::string strPath = std::string(pFirst->getName()) + "/x";
            (void)pElm->findChildElementP(strPath.c_str());
            (void)pElm->findChildElementFromId("1");
        }
        const xml::Node *pParent = pElm->getParent();
        if (pParent)
        {
            const xml::ElementNode *pP = static_cast<const xml::ElementNode *>(pParent);
            FUZZ_CHECK(pP->findChildElementNS(pElm->getPrefix(), pElm->getName()) != NULL);
        }
        xml::NodesLoop loop(*pElm);
        while (const xml::ElementNode *pLoop = loop.forAllNodes())
            FUZZ_CHECK(pLoop->getParent() == pElm);
    }
    return names;
}

std::string writeOut(const xml::Document &doc)
{
    xml::XmlMemWriter writer;
    void *pv = NULL;
    size_t cb = 0;
    writer.write(doc, &pv, &cb);
    return pv ? std::string((const char *)pv, cb) : std::string();
}

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    static bool s_fInit = false;
    if (!s_fInit)
    {
        s_fInit = true;
        xmlSetGenericErrorFunc(NULL, quietErrors);
    }

    FuzzCStr input(std::string((const char *)pbData, cbData));
    xml::Document doc;
    try
    {
        xml::XmlMemParser parser;
        parser.read(input.get(), cbData, RTCString("fuzz.xml"), doc);
    }
    catch (const xml::XmlError &)
    {
        FUZZ_CHECK(doc.getRootElement() == NULL);
        return 0;
    }
    catch (const std::bad_alloc &)
    {
        return 0;
    }

    xml::ElementNode *pRoot = doc.getRootElement();
    FUZZ_CHECK(pRoot != NULL);
    std::vector<std::string> names = walk(pRoot);

    std::string strOut = writeOut(doc);
    xml::Document again;
    try
    {
        xml::XmlMemParser parser;
        parser.read(strOut.data(), strOut.size(), RTCString("again.xml"), again);
    }
    catch (const xml::XmlError &)
    {
        FUZZ_CHECK(!"written text does not parse");
    }
    FUZZ_CHECK(walk(again.getRootElement()) == names);

    /* The same bytes from a scratch file, read through the file parser's own input. */
    const char *pszScratch = fuzzRewriteScratch("fuzz-xml", pbData, cbData);
    xml::Document fromFile;
    try
    {
        xml::XmlFileParser parser;
        parser.read(RTCString(pszScratch), fromFile);
    }
    catch (const xml::XmlError &)
    {
        FUZZ_CHECK(!"the file parser refuses what the memory parser took");
    }
    catch (const std::bad_alloc &)
    {
        return 0;
    }
    FUZZ_CHECK(walk(fromFile.getRootElement()) == names);

    pRoot->setAttribute("fuzz-attr", (uint32_t)42);
    uint32_t u32 = 0;
    FUZZ_CHECK(pRoot->getAttributeValue("fuzz-attr", u32) && u32 == 42);
    xml::ElementNode *pNew = pRoot->createChild("fuzz-child");
    FUZZ_CHECK(pRoot->getLastChildElement() == pNew);
    return 0;
}
