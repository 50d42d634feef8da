/*
 * The XML class layer: exceptions, byte streams, the node tree over a
 * libxml2 document, and the documents with their parsers and writers.
 *
 * Every failure is reported by throwing (the exception tree below RTCError,
 * std::bad_alloc when memory runs out).  A node object wraps one libxml2
 * element, attribute or text node and answers its name, namespace and value
 * in place; the strings it returns live as long as the document.  All
 * libxml2 parsing and saving in the process runs under one global lock
 * (xml::GlobalLock).  The libxml2 types appear only as opaque pointers, so
 * the header needs none of libxml2's headers.  C++ only.
 */
#ifndef NELK_CPP_XML_H
#define NELK_CPP_XML_H

#ifndef __cplusplus
# error "nelk/cpp/xml.h is a C++ header"
#endif

#include <nelk/types.h>
#include <nelk/cpp/exception.h>
#include <nelk/cpp/ministring.h>

#include <list>

/* libxml2's records, by the names its own headers give them. */
typedef struct _xmlNode         xmlNode;
typedef struct _xmlAttr         xmlAttr;
typedef struct _xmlDoc          xmlDoc;
typedef struct _xmlError        xmlError;
typedef struct _xmlParserCtxt   xmlParserCtxt;
typedef struct _xmlParserInput  xmlParserInput;
typedef xmlParserInput *(*xmlExternalEntityLoader)(const char *URL, const char *ID, xmlParserCtxt *context);

namespace xml
{

/*
 * Exceptions.
 */

/** Programming errors; the position form names function, file and line. */
class RT_EXPORT_SYMBOL LogicError : public RTCError
{
public:
    LogicError(const char *aMsg = NULL) : RTCError(aMsg) {}
    LogicError(const char *pszFile, unsigned uLine, const char *pszFunction);
    LogicError(const LogicError &rThat) : RTCError(rThat) {}
    virtual ~LogicError() noexcept;
    LogicError &operator=(const LogicError &rThat);
};

/** Failures met at run time. */
class RT_EXPORT_SYMBOL RuntimeError : public RTCError
{
public:
    RuntimeError(const char *aMsg = NULL) : RTCError(aMsg) {}
    RuntimeError(const RuntimeError &rThat) : RTCError(rThat) {}
    virtual ~RuntimeError() noexcept;
    RuntimeError &operator=(const RuntimeError &rThat);
};

/** A libxml2 parse error. */
class RT_EXPORT_SYMBOL XmlError : public RuntimeError
{
public:
    XmlError(xmlError *aErr);
    XmlError(const XmlError &rThat) : RuntimeError(rThat) {}
    virtual ~XmlError() noexcept;
    XmlError &operator=(const XmlError &rThat);

    /** The message text of a libxml2 error; free it with RTStrFree. */
    static char *Format(xmlError *aErr);
};

/** A failing runtime function: its status and a context text. */
class RT_EXPORT_SYMBOL ENELKFailure : public RuntimeError
{
public:
    ENELKFailure(int aRC, const char *pszContextFmt, ...);
    ENELKFailure(const ENELKFailure &rThat) : RuntimeError(rThat), mRC(rThat.mRC) {}
    virtual ~ENELKFailure() noexcept;
    ENELKFailure &operator=(const ENELKFailure &rThat);

    /** The status carried. */
    int rc() const { return mRC; }

protected:
    int mRC;
};

/** Declares one logic-error subclass with the constructors of its base. */
#define NELK_XML_DECL_LOGIC_ERROR(a_Name) \
    class RT_EXPORT_SYMBOL a_Name : public LogicError \
    { \
    public: \
        a_Name(const char *aMsg = NULL) : LogicError(aMsg) {} \
        a_Name(const char *pszFile, unsigned uLine, const char *pszFunction) \
            : LogicError(pszFile, uLine, pszFunction) {} \
        a_Name(const a_Name &rThat) : LogicError(rThat) {} \
        virtual ~a_Name() noexcept; \
        a_Name &operator=(const a_Name &rThat); \
    }

NELK_XML_DECL_LOGIC_ERROR(EInvalidArg);
NELK_XML_DECL_LOGIC_ERROR(ENodeIsNotElement);
NELK_XML_DECL_LOGIC_ERROR(EDocumentNotEmpty);
NELK_XML_DECL_LOGIC_ERROR(ENotImplemented);

#undef NELK_XML_DECL_LOGIC_ERROR


/*
 * Streams.
 */

/** A byte stream with a name and a position. */
class RT_EXPORT_SYMBOL Stream
{
public:
    Stream() {}
    Stream(const Stream &) {}
    Stream &operator=(const Stream &) { return *this; }
    virtual ~Stream();

    virtual const char *uri() const = 0;
    virtual uint64_t pos() const = 0;
    virtual void setPos(uint64_t aPos) = 0;
};

/** A stream that can be read. */
class RT_EXPORT_SYMBOL Input : virtual public Stream
{
public:
    Input() {}
    Input(const Input &rThat) : Stream(rThat) {}
    Input &operator=(const Input &) { return *this; }
    virtual ~Input();

    /** Reads up to @a aLen bytes; the count read, 0 at the end. */
    virtual int read(char *aBuf, int aLen) = 0;
};

/** A stream that can be written. */
class RT_EXPORT_SYMBOL Output : virtual public Stream
{
public:
    Output() {}
    Output(const Output &rThat) : Stream(rThat) {}
    Output &operator=(const Output &) { return *this; }
    virtual ~Output();

    /** Writes @a aLen bytes; the count written. */
    virtual int write(const char *aBuf, int aLen) = 0;
    /** Cuts the stream at the current position. */
    virtual void truncate() = 0;
};

/** A file, opened by name or over a caller's handle. */
class RT_EXPORT_SYMBOL File : public Input, public Output
{
public:
    /** How a file is opened; other values open nothing (the open fails). */
    enum Mode : int
    {
        Mode_Read = 0,
        Mode_WriteCreate = 1,
        Mode_Overwrite = 2,
        Mode_ReadWrite = 3
    };

    File(Mode aMode, const char *aFileName, bool aFlushIt = false);
    File(RTFILE aHandle, const char *aFileName = NULL, bool aFlushIt = false);
    virtual ~File();

    virtual const char *uri() const;
    virtual uint64_t pos() const;
    virtual void setPos(uint64_t aPos);
    virtual int read(char *aBuf, int aLen);
    virtual int write(const char *aBuf, int aLen);
    virtual void truncate();

private:
    /* The private block holds the handle and close/flush duties: no copies. */
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    struct Data;
    Data *m;
};

/** A read-only stream over a caller's buffer (not owned). */
class RT_EXPORT_SYMBOL MemoryBuf : public Input
{
public:
    MemoryBuf(const char *aBuf, size_t aLen, const char *aURI);
    virtual ~MemoryBuf();

    virtual const char *uri() const;
    virtual uint64_t pos() const;
    virtual void setPos(uint64_t aPos);
    virtual int read(char *aBuf, int aLen);

private:
    MemoryBuf(const MemoryBuf &) = delete;
    MemoryBuf &operator=(const MemoryBuf &) = delete;

    struct Data;
    Data *m;
};


/*
 * Node tree.
 */

class Node;
class ElementNode;
class AttributeNode;
class ContentNode;
class Document;

typedef std::list<const ElementNode *> ElementNodesList;

/** The base of all nodes: one libxml2 element, attribute or text node. */
class RT_EXPORT_SYMBOL Node
{
public:
    enum EnumType
    {
        IsElement = 0,
        IsAttribute = 1,
        IsContent = 2
    };

    virtual ~Node();

    const char *getName() const         { return m_pcszName; }
    const char *getPrefix() const       { return m_pcszNamespacePrefix; }
    const char *getNamespaceURI() const { return m_pcszNamespaceHref; }

    bool nameEqualsNS(const char *pcszNamespace, const char *pcsz) const;
    bool nameEquals(const char *pcsz) const;
    bool nameEqualsN(const char *pcsz, size_t cchMax, const char *pcszNamespace = NULL) const;

    bool isElement() const   { return m_Type == IsElement; }
    bool isAttribute() const { return m_Type == IsAttribute; }
    bool isContent() const   { return m_Type == IsContent; }

    const Node *getParent() const { return m_pParent; }
    const Node *getPrevSibiling() const;
    const Node *getNextSibiling() const;

    const char *getValue() const;
    bool copyValue(int32_t &i) const;
    bool copyValue(uint32_t &i) const;
    bool copyValue(int64_t &i) const;
    bool copyValue(uint64_t &i) const;

    int getLineNumber() const;

    Node &operator=(const Node &rThat);

protected:
    Node(EnumType type, Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode, xmlAttr *pLibAttr);

    EnumType        m_Type;
    Node           *m_pParent;
    xmlNode        *m_pLibNode;
    xmlAttr        *m_pLibAttr;
    const char     *m_pcszNamespacePrefix;
    const char     *m_pcszNamespaceHref;
    const char     *m_pcszName;
    RTLISTNODE      m_listEntry;
    PRTLISTANCHOR   m_pParentListAnchor;

    friend class ElementNode;
    friend class AttributeNode;
    friend class ContentNode;
    friend class Document;
};

/** An element with its child and attribute lists. */
class RT_EXPORT_SYMBOL ElementNode : public Node
{
public:
    virtual ~ElementNode();

    const Node *getFirstChild() const;
    const Node *getLastChild() const;
    const ElementNode *getFirstChildElement() const;
    const ElementNode *getLastChildElement() const;
    const ElementNode *getPrevSibilingElement() const;
    const ElementNode *getNextSibilingElement() const;
    const ElementNode *findPrevSibilingElement(const char *pcszMatch, const char *pcszNamespace = NULL) const;
    const ElementNode *findNextSibilingElement(const char *pcszMatch, const char *pcszNamespace = NULL) const;

    const ElementNode *findChildElement(const char *pcszMatch) const;
    const ElementNode *findChildElementNS(const char *pcszNamespace, const char *pcszMatch) const;
    const ElementNode *findChildElementP(const char *pcszPath, const char *pcszNamespace = NULL) const;
    const ElementNode *findChildElementFromId(const char *pcszId) const;

    const ElementNode *getNextTreeElement(const ElementNode *pElmRoot = NULL) const;
    ElementNode *getNextTreeElement(const ElementNode *pElmRoot = NULL);

    int getChildElements(ElementNodesList &children, const char *pcszMatch = NULL) const;

    bool getElementValue(int32_t *piValue) const;
    bool getElementValue(uint32_t *puValue) const;
    bool getElementValue(int64_t *piValue) const;
    bool getElementValue(uint64_t *puValue) const;
    bool getElementValue(bool *pfValue) const;

    const char *findChildElementValueP(const char *pcszPath, const char *pcszNamespace = NULL) const;
    bool getChildElementValueP(const char *pcszPath, int32_t *piValue, const char *pcszNamespace = NULL) const;
    bool getChildElementValueP(const char *pcszPath, uint32_t *puValue, const char *pcszNamespace = NULL) const;
    bool getChildElementValueP(const char *pcszPath, int64_t *piValue, const char *pcszNamespace = NULL) const;
    bool getChildElementValueP(const char *pcszPath, uint64_t *puValue, const char *pcszNamespace = NULL) const;
    bool getChildElementValueP(const char *pcszPath, bool *pfValue, const char *pcszNamespace = NULL) const;
    bool getChildElementValueDefP(const char *pcszPath, int32_t iDefault, int32_t *piValue,
                                  const char *pcszNamespace = NULL) const;
    bool getChildElementValueDefP(const char *pcszPath, uint32_t uDefault, uint32_t *puValue,
                                  const char *pcszNamespace = NULL) const;
    bool getChildElementValueDefP(const char *pcszPath, int64_t iDefault, int64_t *piValue,
                                  const char *pcszNamespace = NULL) const;
    bool getChildElementValueDefP(const char *pcszPath, uint64_t uDefault, uint64_t *puValue,
                                  const char *pcszNamespace = NULL) const;
    bool getChildElementValueDefP(const char *pcszPath, bool fDefault, bool *pfValue,
                                  const char *pcszNamespace = NULL) const;

    const AttributeNode *findAttribute(const char *pcszMatch, const char *pcszNamespace = NULL) const;
    const char *findAttributeValue(const char *pcszMatch, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, const char *&pcsz, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, const char **ppcsz, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, RTCString &str, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, RTCString *pStr, const char *pcszNamespace = NULL) const;
    bool getAttributeValuePath(const char *pcszMatch, RTCString &str, const char *pcszNamespace = NULL) const;
    bool getAttributeValuePath(const char *pcszMatch, RTCString *pStr, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, int32_t &i, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, int32_t *pi, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, uint32_t &i, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, uint32_t *pi, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, int64_t &i, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, int64_t *pi, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, uint64_t &i, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, uint64_t *pi, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, bool &f, const char *pcszNamespace = NULL) const;
    bool getAttributeValue(const char *pcszMatch, bool *pf, const char *pcszNamespace = NULL) const;

    const char *findChildElementAttributeValueP(const char *pcszPath, const char *pcszAttribute,
                                                const char *pcszPathNamespace = NULL,
                                                const char *pcszAttributeNamespace = NULL) const;

    ElementNode *createChild(const char *pcszElementName);
    ContentNode *addContent(const char *pcszContent);
    ContentNode *addContent(const RTCString &strContent);

    AttributeNode *setAttribute(const char *pcszName, const char *pcszValue);
    AttributeNode *setAttribute(const char *pcszName, const RTCString &strValue);
    AttributeNode *setAttribute(const char *pcszName, int32_t i);
    AttributeNode *setAttribute(const char *pcszName, uint32_t u);
    AttributeNode *setAttribute(const char *pcszName, int64_t i);
    AttributeNode *setAttribute(const char *pcszName, uint64_t u);
    AttributeNode *setAttribute(const char *pcszName, bool f);
    AttributeNode *setAttributeHex(const char *pcszName, uint32_t u);
    AttributeNode *setAttributePath(const char *pcszName, const RTCString &strValue);

    ElementNode &operator=(const ElementNode &rThat);

protected:
    ElementNode(const ElementNode *pElmRoot, Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode);
    static int buildChildren(ElementNode *pElmRoot);

    /** The element at the top of this element's tree (itself for a root). */
    const ElementNode *m_pElmRoot;
    RTLISTANCHOR    m_children;
    RTLISTANCHOR    m_attributes;

    friend class Node;
    friend class Document;
    friend class XmlFileParser;
};

/** A text node. */
class RT_EXPORT_SYMBOL ContentNode : public Node
{
public:
    ContentNode &operator=(const ContentNode &rThat);

protected:
    ContentNode(Node *pParent, PRTLISTANCHOR pListAnchor, xmlNode *pLibNode);

    friend class Node;
    friend class ElementNode;
};

/** An attribute of an element. */
class RT_EXPORT_SYMBOL AttributeNode : public Node
{
public:
    AttributeNode &operator=(const AttributeNode &rThat);

protected:
    AttributeNode(const ElementNode *pElmRoot, Node *pParent, PRTLISTANCHOR pListAnchor, xmlAttr *pLibAttr);

    friend class Node;
    friend class ElementNode;
};

/** Walks the child elements of one element that have a given name. */
class RT_EXPORT_SYMBOL NodesLoop
{
public:
    NodesLoop(const ElementNode &node, const char *pcszMatch = NULL);
    ~NodesLoop();
    const ElementNode *forAllNodes() const;
    NodesLoop &operator=(const NodesLoop &rThat);

private:
    struct Data;
    Data *m;
};


/*
 * Documents, parsers and writers.
 */

/** The process-wide lock around libxml2 parsing and saving. */
class RT_EXPORT_SYMBOL GlobalLock
{
public:
    GlobalLock();
    ~GlobalLock();

    /** Installs @a pFunc as libxml2's external entity loader until destruction. */
    void setExternalEntityLoader(xmlExternalEntityLoader pFunc);

    /** The loader libxml2 had when the layer started. */
    static xmlParserInput *callDefaultLoader(const char *aURI, const char *aID, xmlParserCtxt *aCtxt);

    GlobalLock &operator=(const GlobalLock &rThat);

private:
    struct Data;
    Data *m;
};

/** A libxml2 document with its object tree. */
class RT_EXPORT_SYMBOL Document
{
public:
    Document();
    Document(const Document &rThat);
    Document &operator=(const Document &rThat);
    ~Document();

    const ElementNode *getRootElement() const;
    ElementNode *getRootElement();

    /** Starts a new document with a root element and, optionally, a comment before it. */
    ElementNode *createRootElement(const char *pcszRootElementName, const char *pcszComment = NULL);

private:
    friend class XmlMemParser;
    friend class XmlFileParser;
    friend class XmlMemWriter;
    friend class XmlFileWriter;

    void refreshInternals();

    struct Data;
    Data *m;
};

/** Holds a libxml2 parser context. */
class RT_EXPORT_SYMBOL XmlParserBase
{
public:
    XmlParserBase &operator=(const XmlParserBase &rThat);

protected:
    XmlParserBase();
    ~XmlParserBase();

    xmlParserCtxt *m_ctxt;
};

/** Parses a document from memory. */
class RT_EXPORT_SYMBOL XmlMemParser : public XmlParserBase
{
public:
    XmlMemParser();
    ~XmlMemParser();

    void read(const void *pvBuf, size_t cbSize, const RTCString &strFilename, Document &doc);

    XmlMemParser &operator=(const XmlMemParser &rThat);
};

/** Parses a document from a file. */
class RT_EXPORT_SYMBOL XmlFileParser : public XmlParserBase
{
public:
    XmlFileParser();
    ~XmlFileParser();

    void read(const RTCString &strFilename, Document &doc);

    XmlFileParser &operator=(const XmlFileParser &rThat);

private:
    /* The name of the file last read. */
    struct Data;
    Data *m;

    static int ReadCallback(void *aCtxt, char *aBuf, int aLen);
    static int CloseCallback(void *aCtxt);
};

/** Serialises a document into a memory block it keeps until the next write. */
class RT_EXPORT_SYMBOL XmlMemWriter
{
public:
    XmlMemWriter();
    ~XmlMemWriter();

    void write(const Document &doc, void **ppvBuf, size_t *pcbSize);

    XmlMemWriter &operator=(const XmlMemWriter &rThat);

private:
    void *m_pBuf;
};

/** Writes a document into a file, directly or through "-tmp" and "-prev" files. */
class RT_EXPORT_SYMBOL XmlFileWriter
{
public:
    XmlFileWriter(Document &doc);
    ~XmlFileWriter();

    void write(const char *pcszFilename, bool fSafe);

    static int WriteCallback(void *aCtxt, const char *aBuf, int aLen);
    static int CloseCallback(void *aCtxt);

    /** The suffix of the temporary file of a safe save. */
    static const char * const s_pszTmpSuff;
    /** The suffix of the previous version kept by a safe save. */
    static const char * const s_pszPrevSuff;

    XmlFileWriter &operator=(const XmlFileWriter &rThat);

private:
    void writeInternal(const char *pcszFilename, bool fSafe);

    struct Data;
    Data *m;
};

} /* namespace xml */

#endif /* NELK_CPP_XML_H */
