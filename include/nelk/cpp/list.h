/*
 * RTCList: the small owning list of the library's class layers.
 *
 * A list holds pointers to elements that it allocates and owns itself: an
 * array of element pointers, the element count and the array's capacity.
 * Appending copies the value into a new element; destroying the list
 * destroys every element and frees the array.  The string class's split,
 * join and joinEx produce and consume lists of strings.  C++ only; allocation
 * failure throws std::bad_alloc.
 */
#ifndef NELK_CPP_LIST_H
#define NELK_CPP_LIST_H

#ifndef __cplusplus
# error "nelk/cpp/list.h is a C++ header"
#endif

#include <nelk/types.h>
#include <nelk/mem.h>

#include <new>

/** The allocation tag of list arrays. */
#define RTCLIST_TAG     "nelk/cpp/list.h"

template<typename T>
class RTCList
{
public:
    /** The number of element pointers an array grows by when it is full. */
    static constexpr size_t s_cGrowBy = 10;

    /** Creates a list whose array holds @a cCapacity element pointers. */
    explicit RTCList(size_t cCapacity = s_cGrowBy)
        : m_papElements(nullptr), m_cElements(0), m_cCapacity(0)
    {
        setCapacity(cCapacity);
    }

    /** Creates a list of new copies of the other's elements. */
    RTCList(const RTCList &rOther)
        : m_papElements(nullptr), m_cElements(0), m_cCapacity(0)
    {
        appendAll(rOther);
    }

    RTCList &operator=(const RTCList &rOther)
    {
        if (this != &rOther)
        {
            clear();
            appendAll(rOther);
        }
        return *this;
    }

    ~RTCList()
    {
        setCapacity(0);
    }

    /**
     * Reallocates the array to hold @a cCapacity pointers; 0 frees it.  A
     * capacity below the count destroys the elements past it.
     */
    void setCapacity(size_t cCapacity)
    {
        if (cCapacity == m_cCapacity)
            return;
        if (cCapacity == 0)
        {
            destroyFrom(0);
            RTMemFree(m_papElements);
            m_papElements = nullptr;
            m_cCapacity   = 0;
            return;
        }
        if (cCapacity > SIZE_MAX / sizeof(T *))
            throw std::bad_alloc();
        /* Elements past a lower capacity go first; the old array stays valid if the reallocation fails. */
        if (m_cElements > cCapacity)
            destroyFrom(cCapacity);
        T **papNew = static_cast<T **>(RTMemReallocTag(m_papElements, cCapacity * sizeof(T *), RTCLIST_TAG));
        if (!papNew)
            throw std::bad_alloc();
        m_papElements = papNew;
        m_cCapacity   = cCapacity;
    }

    /** Appends a new copy of @a rValue, growing the array as needed. */
    RTCList &append(const T &rValue)
    {
        if (m_cElements == m_cCapacity)
            setCapacity(m_cCapacity + s_cGrowBy);
        m_papElements[m_cElements] = new T(rValue);
        m_cElements++;
        return *this;
    }

    /** Destroys every element; the array stays. */
    void clear() { destroyFrom(0); }

    size_t size() const     { return m_cElements; }
    size_t capacity() const { return m_cCapacity; }
    bool   isEmpty() const  { return m_cElements == 0; }

    /** The element at @a i; indexes past the end give the last element (the list must not be empty). */
    const T &at(size_t i) const { return *m_papElements[clampIndex(i)]; }
    T       &at(size_t i)       { return *m_papElements[clampIndex(i)]; }
    const T &operator[](size_t i) const { return at(i); }
    T       &operator[](size_t i)       { return at(i); }

private:
    size_t clampIndex(size_t i) const { return i < m_cElements ? i : m_cElements - 1; }

    void appendAll(const RTCList &rOther)
    {
        if (rOther.m_cElements > m_cCapacity)
            setCapacity(rOther.m_cElements);
        for (size_t i = 0; i < rOther.m_cElements; i++)
            append(*rOther.m_papElements[i]);
    }

    void destroyFrom(size_t iFirst)
    {
        while (m_cElements > iFirst)
        {
            m_cElements--;
            delete m_papElements[m_cElements];
            m_papElements[m_cElements] = nullptr;
        }
    }

    /** The element pointers. */
    T     **m_papElements;
    /** The number of elements. */
    size_t  m_cElements;
    /** The number of pointers the array holds. */
    size_t  m_cCapacity;
};

#endif /* NELK_CPP_LIST_H */
