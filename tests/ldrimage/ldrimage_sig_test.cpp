/*
 * Tests of Authenticode signature verification and image hashing of PE
 * images: the mingw-built test images signed by osslsigncode (SHA-1,
 * SHA-256, MD5, SHA-512, SHA-384, page hashes of both kinds, an RFC 3161
 * time-stamp, a nested signature), byte-changed variants of the images,
 * of their certificate tables and of the page-hash tables inside the
 * signatures, a signed-data message that is not Authenticode, truncated and
 * bit-flipped signatures; image hashes cross-checked with osslsigncode's
 * verify output and with an independent Python hash of the file.
 */
#include <gtest/gtest.h>

#include "pe-images.h"

#include <nelk/asn1.h>
#include <nelk/crypto/pkcs7.h>
#include <nelk/crypto/spc.h>
#include <nelk/ldr.h>
#include <nelk/err.h>
#include <nelk/errinfo.h>

#include "common/ldr/ldrPE.h"

#include <algorithm>
#include <ctype.h>
#include <fstream>
#include <functional>
#include <map>
#include <stdio.h>
#include <string.h>
#include <string>

using namespace peimg;

namespace
{

/** Runs a shell command; its standard output, and whether it exited with 0. */
bool runCapture(const std::string &strCmd, std::string *pstrOut = NULL)
{
    // popen starts the command through the shell, so the quoting, redirections and && chains that
    // the callers build are interpreted there. Only standard output comes back through the pipe.
    FILE *pFile = popen(strCmd.c_str(), "r");
    if (!pFile)
        return false;
    std::string strOut;
    char szBuf[4096];
    size_t cb;
    // The pipe is drained to its end before pclose. A command that prints more than the pipe can
    // hold would otherwise block on writing while pclose waits for it to exit.
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pFile)) > 0)
        strOut.append(szBuf, cb);
    // pclose returns the wait status, not the bare exit code. It is 0 only for a normal exit with
    // code 0, so a command killed by a signal counts as failed too.
    int const rcExit = pclose(pFile);
    // The output is handed over on failure as well. HashMatchesOsslsigncode depends on this, since
    // it reads the text and ignores the returned status.
    if (pstrOut)
        *pstrOut = strOut;
    return rcExit == 0;
}

std::string lower(std::string str)
{
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char &ch : str)
        ch = (char)tolower((unsigned char)ch);
    return str;
}

/** The signed images (built on first use in the image directory) by name. */
class SignedImages
{
public:
    // The function-local static runs the costly build once per process, on the first call. Success
    // or failure is then fixed: later callers see the same images or the same strSkip text, and
    // nothing is retried.
    static const SignedImages &get()
    {
        static SignedImages s_Instance;
        return s_Instance;
    }

    // Empty when all the signed images are there, otherwise the reason to skip. It has to be
    // checked before an image is looked up, because the map stays empty after a failed build.
    std::string strSkip;
    std::map<std::string, Bytes> Images;
    /** An "openssl smime" signed-data message over plain data (not Authenticode). */
    Bytes abSmime;

    // at() throws for an unknown name, so a misspelt image name ends the test. The map's own
    // operator[] would insert an empty image instead, and could not be used in a const method.
    const Bytes &operator[](const char *pszName) const { return Images.at(pszName); }

private:
    SignedImages()
    {
        // Without the unsigned base images there is nothing to sign, so their skip reason is taken
        // over. Before "::" the name Images refers to the base images of pe-images.h, because
        // lookup there ignores the map member of the same name; "Images[...]" further down is the
        // map.
        if (!Images::s_strSkip.empty())
        {
            strSkip = Images::s_strSkip;
            return;
        }
        // pszName is both the key in the map and the stem of the output file, so "ts-64" is
        // written to ts-64.img and looked up as "ts-64". pszIn is the unsigned input and
        // pszOptions goes unchanged into the osslsigncode command line.
        struct Variant { const char *pszName, *pszIn, *pszOptions; } const aVariants[] =
        {
            { "sha256-64",      "d64.dll",  "-h sha256" },
            { "sha1-32",        "d32.dll",  "-h sha1" },
            { "md5-64",         "d64.dll",  "-h md5" },
            { "sha512-32",      "d32.dll",  "-h sha512" },
            { "sha384-64",      "d64.dll",  "-h sha384" },
            { "sha256-ph-64",   "d64.dll",  "-h sha256 -ph" },
            { "sha256-ph-32",   "d32.dll",  "-h sha256 -ph" },
            { "sha1-ph-64",     "d64.dll",  "-h sha1 -ph" },
            { "sha1-ph-32",     "d32.dll",  "-h sha1 -ph" },
            { "sha256-ph-exe",  "e64.exe",  "-h sha256 -ph" },
            { "ts-64",          "d64.dll",  "-h sha256 -TSA-certs tsa.pem -TSA-key tk.pem -TSA-time 1700000000" },
            { "sha1-first-64",  "d64.dll",  "-h sha1" },
            { "big-ph-64",      "big.dll",  "-h sha256 -ph" },
        };
        /* An image with a data section of several whole pages. */
        std::ofstream(Images::path("big.c"))
            << "__declspec(dllexport) unsigned char g_abBig[3 * 4096 + 100] = { 1, 2, 3 };\n"
               "int __stdcall DllEntry(void *h, unsigned r, void *p) { (void)h; (void)r; (void)p; return 1; }\n";
        // One shell command does all the work in the image directory. Its steps are joined with
        // &&, so the first failure stops the rest and shows up in the exit status. The order
        // matters: big.dll and the two key pairs, sk/sc for code signing and tk/tsa for
        // time-stamping, have to exist before the signing steps that use them.
        std::string strCmd = "cd '" + Images::s_strDir + "' && "
            "x86_64-w64-mingw32-gcc -O1 -s -shared -nostdlib -Wl,-e,DllEntry -o big.dll big.c >/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout sk.pem -out sc.pem -subj /CN=ldr-sig-test -days 2"
            " -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning >/dev/null 2>&1"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout tk.pem -out tsa.pem -subj /CN=ldr-sig-tsa -days 2"
            " -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=critical,timeStamping >/dev/null 2>&1";
        // The signing time is fixed, so that part of the signatures does not change from run to
        // run. The keys are made anew for each build, so the signature bytes still differ and no
        // test may count on exact values or lengths.
        for (const Variant &V : aVariants)
            strCmd += std::string(" && osslsigncode sign -certs sc.pem -key sk.pem -time 1700000000 ") + V.pszOptions
                    + " -in " + V.pszIn + " -out " + V.pszName + ".img >/dev/null 2>&1";
        // The nested signature is added to sha1-first-64.img, which the loop above creates, so
        // this step has to follow it. The smime message is signed over the raw bytes of d64.dll,
        // with -nodetach keeping that data inside the message.
        strCmd += " && osslsigncode sign -certs sc.pem -key sk.pem -time 1700000000 -h sha256 -nest -in sha1-first-64.img"
                  " -out nest-64.img >/dev/null 2>&1"
                  " && openssl smime -sign -binary -nodetach -in d64.dll -signer sc.pem -inkey sk.pem -outform DER"
                  " -out smime.der >/dev/null 2>&1";
        // It is all or nothing: if one tool is missing or one signing option is refused, no image
        // is loaded and all the tests that need signed images are skipped.
        if (!runCapture(strCmd))
        {
            strSkip = "openssl and osslsigncode are needed for signed images";
            return;
        }
        for (const Variant &V : aVariants)
            Images[V.pszName] = readFile(Images::path((std::string(V.pszName) + ".img").c_str()));
        Images["nest-64"] = readFile(Images::path("nest-64.img"));
        abSmime = readFile(Images::path("smime.der"));
    }
};

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body. In a helper it would leave only the helper and the test would go on.
#define SIG_SKIP_IF_NO_IMAGES() \
    do { if (!SignedImages::get().strSkip.empty()) GTEST_SKIP() << SignedImages::get().strSkip; } while (0)

/** What the verification callback saw. */
struct CallbackLog
{
    // Counts the calls over the life of the log. Zero after a verification means that it ended
    // before the callback was reached, which is how the tests tell the loader's own checks from
    // the callback's answer.
    int                 cCalls = 0;
    // Set by the test and returned unchanged by logCallback, to show how RTLdrVerifySignature
    // treats the callback's status.
    int                 rcReturn = VINF_SUCCESS;
    RTLDRSIGNATURETYPE  enmType = RTLDRSIGNATURETYPE_INVALID;
    size_t              cbSignature = 0;
    // True only if the outer content is signed data and its inner content type is the Authenticode
    // indirect data OID.
    bool                fSignedData = false;
    bool                fErrInfoPassed = false;
    RTLDRMOD            hMod = NIL_RTLDRMOD;
};

DECLCALLBACK(int) logCallback(RTLDRMOD hLdrMod, RTLDRSIGNATURETYPE enmSignature, void const *pvSignature,
                              size_t cbSignature, PRTERRINFO pErrInfo, void *pvUser)
{
    CallbackLog *pLog = (CallbackLog *)pvUser;
    pLog->cCalls++;
    pLog->hMod = hLdrMod;
    pLog->enmType = enmSignature;
    pLog->cbSignature = cbSignature;
    pLog->fErrInfoPassed = pErrInfo != NULL;
    // The signature arrives as the decoded structure and not as raw DER, which is why
    // SignedImagesVerify compares cbSignature with the size of RTCRPKCS7CONTENTINFO.
    PCRTCRPKCS7CONTENTINFO pContentInfo = (PCRTCRPKCS7CONTENTINFO)pvSignature;
    // The order of the conditions is needed: the union member pSignedData means something only
    // after the content type has been confirmed, and it has to be non-null before the inner type
    // can be read.
    pLog->fSignedData = RTCrPkcs7ContentInfo_IsSignedData(pContentInfo)
                     && pContentInfo->u.pSignedData
                     && strcmp(pContentInfo->u.pSignedData->ContentInfo.ContentType.szObjId,
                               RTCRSPCINDIRECTDATACONTENT_OID) == 0;
    return pLog->rcReturn;
}

/** The outcome of opening bytes and verifying their signature. */
struct Verdict
{
    // Both statuses start as failures, so a step that was not reached cannot look like success.
    // After a failed open, rcVerify still holds this value and cCalls is 0.
    int         rcOpen = VERR_INTERNAL_ERROR;
    int         rcVerify = VERR_INTERNAL_ERROR;
    int         cCalls = 0;
    std::string strMsg;
};

// Opens the bytes from memory, verifies once with logCallback and closes the module again. A
// failed open returns early with the verification fields at their defaults, so callers check
// rcOpen before they read anything into rcVerify. rcCallback is the status the callback will
// answer with.
Verdict verifyBytes(const Bytes &ab, uint32_t fFlags = 0, int rcCallback = VINF_SUCCESS)
{
    Verdict Res;
    RTLDRMOD hMod = NIL_RTLDRMOD;
    Res.rcOpen = openBytes(ab, fFlags, RTLDRARCH_WHATEVER, &hMod);
    if (RT_FAILURE(Res.rcOpen))
        return Res;
    CallbackLog Log;
    Log.rcReturn = rcCallback;
    ErrInfo Err;
    Res.rcVerify = RTLdrVerifySignature(hMod, logCallback, &Log, Err.get());
    Res.cCalls = Log.cCalls;
    // The message is copied out here because the buffer behind it belongs to Err, which is gone
    // when the function returns.
    Res.strMsg = Err.msg();
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    return Res;
}

/** The image hash as text through RTLdrHashImage, or the failure status in text form. */
std::string hashBytes(const Bytes &ab, RTDIGESTTYPE enmDigest, uint32_t fFlags = 0)
{
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = openBytes(ab, fFlags, RTLDRARCH_WHATEVER, &hMod);
    // The failure is returned as text that can't equal a hex digest. A comparison with an expected
    // hash then fails and shows the status in the test output.
    if (RT_FAILURE(rc))
        return "open failed: " + std::to_string(rc);
    // Room for the longest digest the tests ask for: SHA-512 takes 128 hex digits and a
    // terminator.
    char szDigest[160];
    // Filling the buffer with a non-zero character means that the returned text ends where
    // RTLdrHashImage wrote its terminator, and not at a zero that happened to be there.
    memset(szDigest, 'x', sizeof(szDigest));
    rc = RTLdrHashImage(hMod, enmDigest, szDigest, sizeof(szDigest));
    // The module is closed before the status is looked at, so the failure path doesn't leak it.
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    if (RT_FAILURE(rc))
        return "hash failed: " + std::to_string(rc);
    return szDigest;
}

/** An independent hash of the file by the Authenticode rules, made by Python. */
std::string pythonHash(const Bytes &ab, const char *pszAlgo)
{
    // The checksum lies 64 bytes into the optional header. The data directories start at 112 for
    // PE32+ (magic 0x20b) and at 96 for PE32, and the certificate entry is number 4 of 8 bytes
    // each. The script hashes around the 4 checksum bytes and the 8 entry bytes, stops at the
    // certificate table or the end of the file, and pads with zeros to a multiple of 8. With an
    // end of 1003, 1003 % 8 is 3 and 5 zeros follow; with 1000 there are none.
    static const char s_szScript[] =
        "import hashlib, struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "pe = struct.unpack_from('<I', d, 0x3c)[0]\n"
        "magic = struct.unpack_from('<H', d, pe + 24)[0]\n"
        "cks = pe + 24 + 64\n"
        "sec = pe + 24 + (112 if magic == 0x20b else 96) + 4 * 8\n"
        "off, size = struct.unpack_from('<II', d, sec)\n"
        "end = off if size else len(d)\n"
        "h = hashlib.new(sys.argv[2])\n"
        "h.update(d[:cks]); h.update(d[cks + 4:sec]); h.update(d[sec + 8:end])\n"
        "h.update(b'\\0' * ((8 - end % 8) % 8))\n"
        "print(h.hexdigest())\n";
    std::string const strScript = Images::path("authhash.py");
    std::string const strFile   = Images::path("pyhash.img");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // script before Python opens it. Both files have fixed names and are overwritten by each call.
    std::ofstream(strScript) << s_szScript;
    writeFile(strFile, ab);
    std::string strOut;
    if (!runCapture("python3 '" + strScript + "' '" + strFile + "' " + pszAlgo, &strOut))
        return "python failed";
    // print ends the digest with a newline, which has to go before the text can be compared.
    while (!strOut.empty() && isspace((unsigned char)strOut.back()))
        strOut.pop_back();
    return strOut;
}

/** Where the certificate table of an image lies. */
struct CertPlace
{
    size_t offTable;
    size_t cbTable;
    explicit CertPlace(const Bytes &ab)
    {
        Layout L(ab);
        // For this directory entry the first field is a file offset and not a virtual address,
        // unlike the other data directories, so it can index the file bytes directly.
        offTable = get32(ab, L.dir(4));
        cbTable  = get32(ab, L.dir(4) + 4);
    }
};

/** The file offset and size of a page-hash table inside an image's signature; 0 when there is none. */
struct PageHashPlace
{
    // Counted from the start of the image file, so the same offset can be used to patch any copy
    // of the image.
    size_t      off = 0;
    size_t      cb = 0;
    /** 1 or 2. */
    unsigned    uVersion = 0;

    /** uVersionOnly 0: version 2 if there is one, else version 1; 1 or 2: only that version. */
    explicit PageHashPlace(const Bytes &ab, unsigned uVersionOnly = 0)
    {
        // The image has to carry a certificate table: its offset is used as an index without a
        // check for an empty directory entry.
        CertPlace const Cert(ab);
        uint32_t const cbCert = get32(ab, Cert.offTable);
        RTASN1CURSORPRIMARY Primary;
        // The entry starts with an 8-byte WIN_CERTIFICATE header: length, revision and type. The
        // DER follows it, so decoding starts at +8 and covers cbCert - 8 bytes.
        PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, &ab[Cert.offTable + 8], cbCert - 8, NULL,
                                                        &g_RTAsn1DefaultAllocator, 0, "test");
        RTCRPKCS7CONTENTINFO ContentInfo;
        // Cleared first because the structure is deleted at the end on both paths, also when
        // decoding failed and left it partly filled or untouched.
        memset(&ContentInfo, 0, sizeof(ContentInfo));
        if (RT_SUCCESS(RTCrPkcs7ContentInfo_DecodeAsn1(pCursor, 0, &ContentInfo, "CI")))
        {
            // The content is taken to be Authenticode signed data without asking for its type, so
            // the class fits only images signed that way.
            PCRTCRSPCINDIRECTDATACONTENT pIndData = ContentInfo.u.pSignedData->ContentInfo.u.pIndirectDataContent;
            PCRTCRSPCSERIALIZEDOBJECTATTRIBUTE pAttr = NULL;
            // Version 2 is tried first unless only version 1 was asked for. uVersion is set along
            // with each attempt, before the result is known; the last branch puts it back to 0
            // when no attempt found a table.
            if (uVersionOnly != 1)
            {
                pAttr = RTCrSpcIndirectDataContent_GetPeImageObjAttrib(pIndData,
                                                                       RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V2);
                uVersion = 2;
            }
            if (!pAttr && uVersionOnly != 2)
            {
                pAttr = RTCrSpcIndirectDataContent_GetPeImageObjAttrib(pIndData,
                                                                       RTCRSPCSERIALIZEDOBJECTATTRIBUTETYPE_PAGE_HASHES_V1);
                uVersion = 1;
            }
            if (pAttr)
            {
                // The decoded attribute points into the caller's bytes, since the cursor was set
                // up directly over ab. The difference of the two pointers is therefore the file
                // offset of the table.
                off = (size_t)(pAttr->u.pPageHashes->RawData.Asn1Core.uData.pu8 - ab.data());
                cb  = pAttr->u.pPageHashes->RawData.Asn1Core.cb;
            }
            else
                uVersion = 0;
        }
        // Frees what the decoder allocated. The results stay valid because they are plain numbers
        // and not pointers into the structure.
        RTCrPkcs7ContentInfo_Delete(&ContentInfo);
    }
};


TEST(LdrPeSignature, SignedImagesVerify)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();
    // sha384-64 is not in the list because its image hash type is refused; SignatureContents
    // covers it.
    for (const char *pszName : { "sha256-64", "sha1-32", "md5-64", "sha512-32", "sha256-ph-64", "sha256-ph-32",
                                 "sha1-ph-64", "sha1-ph-32", "sha256-ph-exe", "ts-64", "nest-64" })
    {
        SCOPED_TRACE(pszName);
        const Bytes &ab = Sig[pszName];

        /* From memory: the callback sees the decoded Authenticode signed data once, and its status is the result. */
        RTLDRMOD hMod = NIL_RTLDRMOD;
        // An ASSERT is used because all that follows needs a valid module handle.
        ASSERT_EQ(openBytes(ab, 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        CallbackLog Log;
        ErrInfo Err;
        EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, Err.get()), VINF_SUCCESS) << Err.msg();
        // One call is expected for nest-64 as well: the nested signature doesn't cause a second
        // one.
        EXPECT_EQ(Log.cCalls, 1);
        EXPECT_EQ(Log.hMod, hMod);
        EXPECT_EQ(Log.enmType, RTLDRSIGNATURETYPE_PKCS7_SIGNED_DATA);
        // The size reported is that of the decoded structure and not the length of the DER
        // message.
        EXPECT_EQ(Log.cbSignature, sizeof(RTCRPKCS7CONTENTINFO));
        EXPECT_TRUE(Log.fSignedData);
        EXPECT_TRUE(Log.fErrInfoPassed);

        /* Nothing is cached: a second call verifies again and passes the callback's failure on. */
        Log.rcReturn = VERR_ACCESS_DENIED;
        EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, NULL), VERR_ACCESS_DENIED);
        EXPECT_EQ(Log.cCalls, 2);
        // An informational status above VINF_SUCCESS has to come through unchanged as well, and
        // not be flattened to plain success.
        Log.rcReturn = VINF_SUCCESS + 7;
        EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, NULL), VINF_SUCCESS + 7);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);

        /* From the file. */
        std::string const strPath = Images::path((std::string(pszName) + ".img").c_str());
        ASSERT_EQ(RTLdrOpen(strPath.c_str(), 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
        // A new log sets the call count back to 0 and the returned status back to VINF_SUCCESS,
        // both of which the calls above had changed.
        Log = CallbackLog();
        EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, NULL), VINF_SUCCESS);
        EXPECT_EQ(Log.cCalls, 1);
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}


TEST(LdrPeSignature, PageHashKinds)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();
    // The images signed with SHA-256 are expected to carry a version 2 table with 32-byte hashes,
    // those signed with SHA-1 a version 1 table with 20-byte hashes.
    struct Case { const char *pszName; unsigned uVersion; size_t cbHash; } const aCases[] =
    {
        { "sha256-ph-64", 2, 32 }, { "sha256-ph-32", 2, 32 }, { "sha256-ph-exe", 2, 32 },
        { "sha1-ph-64", 1, 20 }, { "sha1-ph-32", 1, 20 },
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        PageHashPlace const Pages(Sig[C.pszName]);
        EXPECT_EQ(Pages.uVersion, C.uVersion);
        ASSERT_NE(Pages.cb, 0u);
        // An entry is a 4-byte file offset followed by the hash: 36 bytes in version 2 and 24 in
        // version 1. A table of 4 entries thus takes 144 or 96 bytes, and any remainder would mean
        // that the wrong data was found.
        EXPECT_EQ(Pages.cb % (4 + C.cbHash), 0u);
        EXPECT_GE(Pages.cb / (4 + C.cbHash), 3u);   /* the headers, at least one section, the terminator */
    }
    // An image signed without -ph has neither table, so the version falls back to 0.
    EXPECT_EQ(PageHashPlace(Sig["sha256-64"]).uVersion, 0u);
}


TEST(LdrPeSignature, UnsignedImage)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    // Only the unsigned base images are needed here, so the test also runs where openssl or
    // osslsigncode is missing.
    for (const Bytes *pab : { &Images::s_abDll64, &Images::s_abDll32, &Images::s_abExe64 })
    {
        Verdict const V = verifyBytes(*pab);
        ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_NOT_SIGNED);
        EXPECT_EQ(V.strMsg, "Not signed.");
        EXPECT_EQ(V.cCalls, 0);
    }
}


TEST(LdrPeSignature, HashMatchesOsslsigncode)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();
    struct Case { const char *pszName; RTDIGESTTYPE enmDigest; } const aCases[] =
    {
        { "sha256-64", RTDIGESTTYPE_SHA256 }, { "sha1-32", RTDIGESTTYPE_SHA1 }, { "md5-64", RTDIGESTTYPE_MD5 },
        { "sha512-32", RTDIGESTTYPE_SHA512 }, { "sha256-ph-exe", RTDIGESTTYPE_SHA256 },
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszName);
        std::string strOut;
        // The exit status is left unchecked. The digest line is what counts, and it can be read
        // even if the tool doesn't accept the self-signed certificate.
        runCapture("osslsigncode verify -in '" + Images::path((std::string(C.pszName) + ".img").c_str()) + "' 2>/dev/null",
                   &strOut);
        size_t const off = strOut.find("Calculated message digest : ");
        ASSERT_NE(off, std::string::npos) << strOut;
        size_t const offHex = off + strlen("Calculated message digest : ");
        // The digest runs to the next space or newline. If neither follows, the count becomes very
        // large and substr stops at the end of the output. Lower case is needed to match the text
        // that RTLdrHashImage writes.
        std::string const strExpected = lower(strOut.substr(offHex, strOut.find_first_of(" \n", offHex) - offHex));
        EXPECT_EQ(hashBytes(Sig[C.pszName], C.enmDigest), strExpected);
    }
}


TEST(LdrPeSignature, HashMatchesIndependentHash)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    if (!runCapture("python3 -c 'import hashlib' 2>/dev/null"))
        GTEST_SKIP() << "python3 is needed for the independent hash";

    /* Unsigned images, also with a length off the 8-byte grid (padded with zeros), and a signed one. */
    Bytes abOdd(Images::s_abDll32);
    // With a base image whose length is a multiple of 8, the 3 extra bytes call for 5 zeros of
    // padding and the 7 extra bytes of abOdd7 for a single one.
    abOdd.insert(abOdd.end(), { 1, 2, 3 });
    Bytes abOdd7(Images::s_abExe64);
    abOdd7.insert(abOdd7.end(), { 9, 8, 7, 6, 5, 4, 3 });
    std::vector<const Bytes *> apImages = { &Images::s_abDll64, &Images::s_abDll32, &Images::s_abExe64, &abOdd, &abOdd7 };
    // The signed image is optional, so the test needs no more than Python and the base images.
    // Where it is present, it covers the case of a hash that ends at the certificate table and not
    // at the end of the file.
    if (SignedImages::get().strSkip.empty())
        apImages.push_back(&SignedImages::get()["sha256-ph-32"]);
    // cchHex is two digits per digest byte, 64 for the 32 bytes of SHA-256 for example.
    struct Algo { RTDIGESTTYPE enmDigest; const char *pszPython; size_t cchHex; } const aAlgos[] =
    {
        { RTDIGESTTYPE_MD5, "md5", 32 }, { RTDIGESTTYPE_SHA1, "sha1", 40 },
        { RTDIGESTTYPE_SHA256, "sha256", 64 }, { RTDIGESTTYPE_SHA512, "sha512", 128 },
    };
    for (size_t i = 0; i < apImages.size(); i++)
        for (const Algo &A : aAlgos)
        {
            SCOPED_TRACE(std::to_string(i) + " " + A.pszPython);
            std::string const strOurs = hashBytes(*apImages[i], A.enmDigest);
            // Checked on its own so that a failure text from hashBytes is recognised by its
            // length.
            EXPECT_EQ(strOurs.size(), A.cchHex);
            EXPECT_EQ(strOurs, pythonHash(*apImages[i], A.pszPython));
        }

    /* The padding is really there: the odd image's hash differs from a plain hash of its bytes less the specials. */
    EXPECT_NE(hashBytes(abOdd, RTDIGESTTYPE_SHA256), hashBytes(Images::s_abDll32, RTDIGESTTYPE_SHA256));
}


TEST(LdrPeSignature, HashLeavesOutChecksumAndCertificateEntry)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    for (const Bytes *pab : { &Images::s_abDll64, &Images::s_abDll32 })
    {
        Bytes ab(*pab);
        // Brings the image to a multiple of 8 bytes first, so that a certificate table on an
        // 8-byte boundary can start right at the old end. The bytes before the table are then the
        // ones that strPlain was made from.
        while (ab.size() % 8)
            ab.push_back(0);
        std::string const strPlain = hashBytes(ab, RTDIGESTTYPE_SHA256);
        // Makes sure that strPlain is a real digest. Two equal failure texts would otherwise
        // satisfy the comparisons below.
        ASSERT_EQ(strPlain.size(), 64u);

        Layout L(ab);
        Bytes abCksum(ab);
        // The checksum is at offset 64 of the optional header in both PE32 and PE32+, so one
        // offset serves both images.
        put32(abCksum, L.offOptHdr + 64, 0xdeadbeef);
        EXPECT_EQ(hashBytes(abCksum, RTDIGESTTYPE_SHA256), strPlain);

        /* A certificate table appended at the end: the hash stops where it starts, the entry is not hashed. */
        Bytes abTable(ab);
        appendCertTable(abTable, { { 0x20, 0x200, 2 } });
        EXPECT_EQ(hashBytes(abTable, RTDIGESTTYPE_SHA256), strPlain);

        /* Any other header byte counts. */
        Bytes abOther(ab);
        // The checksum takes bytes 64 to 67, Subsystem 68 and 69, and DllCharacteristics starts at
        // 70. The change lies just behind the gap left for the checksum, so it also shows that
        // hashing resumes soon enough after it.
        abOther[L.offOptHdr + 68 + 2] ^= 1;     /* DllCharacteristics */
        EXPECT_NE(hashBytes(abOther, RTDIGESTTYPE_SHA256), strPlain);
    }

    /* Buffer and digest type checks. */
    RTLDRMOD hMod = NIL_RTLDRMOD;
    ASSERT_EQ(openBytes(Images::s_abDll64, 0, RTLDRARCH_WHATEVER, &hMod), VINF_SUCCESS);
    char szBuf[130];
    // A SHA-256 digest takes 64 hex digits and a terminator, 65 bytes in all, so this buffer is
    // one byte too small and the next one fits exactly.
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA256, szBuf, 64), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA256, szBuf, 65), VINF_SUCCESS);
    EXPECT_EQ(strlen(szBuf), 64u);
    // SHA-384 text would need 97 bytes and the buffer has 130, so the status comes from the digest
    // type and not from the size.
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA384, szBuf, sizeof(szBuf)), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrPeSignature, ChangedImageBytes)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();
    for (const char *pszName : { "sha256-64", "sha1-32", "sha256-ph-64", "sha1-ph-32" })
    {
        SCOPED_TRACE(pszName);
        const Bytes &abSigned = Sig[pszName];
        Layout L(abSigned);

        /* A byte of a section. */
        Bytes ab(abSigned);
        // The field at +20 of a section header is PointerToRawData, the file offset of the
        // section's bytes. The changed byte is 16 bytes into the first section.
        ab[get32(ab, L.section(0) + 20) + 0x10] ^= 0x40;
        Verdict V = verifyBytes(ab);
        ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
        // The two images with page hashes are expected to give this status too, because the hash
        // over the whole image is checked before the page hashes.
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_IMAGE_HASH_MISMATCH);
        EXPECT_EQ(V.cCalls, 0);
        EXPECT_EQ(V.strMsg.rfind("Full image signature mismatch: ", 0), 0u) << V.strMsg;

        /* A header byte. */
        ab = abSigned;
        // The headers are part of the image hash, so a single flipped bit in the time stamp is
        // enough.
        ab[L.offFileHdr + 4] ^= 1;       /* TimeDateStamp */
        V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_IMAGE_HASH_MISMATCH);
        EXPECT_EQ(V.cCalls, 0);

        /* The checksum is not covered. */
        ab = abSigned;
        put32(ab, L.offOptHdr + 64, 0x12345678);
        V = verifyBytes(ab);
        // For the images with page hashes this also means that the hash of the header page leaves
        // the checksum out, since the page table would fail otherwise.
        EXPECT_EQ(V.rcVerify, VINF_SUCCESS) << V.strMsg;
        EXPECT_EQ(V.cCalls, 1);
    }
}


TEST(LdrPeSignature, CertificateTableVariants)
{
    SIG_SKIP_IF_NO_IMAGES();
    const Bytes &abSigned = SignedImages::get()["sha256-64"];
    CertPlace const Cert(abSigned);
    Layout const L(abSigned);
    uint32_t const dwLength = get32(abSigned, Cert.offTable);
    // The length in the entry is without padding while the directory counts the aligned size:
    // 0x5a3 becomes 0x5a8, for example. Equality shows that the table holds exactly one entry,
    // which the cases below build on.
    ASSERT_EQ(RT_ALIGN_32(dwLength, 8), Cert.cbTable);
    uint32_t const offLastSection = get32(abSigned, L.section(L.cSections - 1) + 20);
    // Works out the end of the section data as the largest PointerToRawData plus SizeOfRawData,
    // starting from the size of the headers. Sections without file data are passed over, as their
    // pointer means nothing. The result is needed for the message of the case with the table
    // inside the section data.
    uint32_t offEndOfSectionData = get32(abSigned, L.optSizeOfHeaders());
    for (unsigned i = 0; i < L.cSections; i++)
        if (get32(abSigned, L.section(i) + 16))
            offEndOfSectionData = std::max(offEndOfSectionData,
                                           get32(abSigned, L.section(i) + 20) + get32(abSigned, L.section(i) + 16));

    struct Case
    {
        const char *pszWhat;
        std::function<void(Bytes &)> fnChange;
        // RTLDROPEN_F_FOR_DEBUG lets an image with a damaged table be opened, so that it is the
        // verification that reports the damage.
        uint32_t    fOpen;
        int         rcExpected;
        // An empty text stands for a read error, for which only the start of the message is
        // compared.
        std::string strMsg;
    };
    char szMsg[256];
    std::vector<Case> aCases;
    aCases.push_back({ "revision 1.0", [&](Bytes &ab) { put16(ab, Cert.offTable + 4, 0x100); }, 0,
                       VERR_LDRVI_BAD_CERT_HDR_REVISION, "Unsupported WIN_CERTIFICATE revision value: 0x100 (signature=0)" });
    aCases.push_back({ "type X.509", [&](Bytes &ab) { put16(ab, Cert.offTable + 6, 1); }, 0,
                       VERR_LDRVI_BAD_CERT_HDR_TYPE, "Unsupported WIN_CERTIFICATE certificate type: 0x1 (signature=0)" });
    // szMsg is filled again for several cases. That works because push_back stores a copy in the
    // case's std::string each time.
    snprintf(szMsg, sizeof(szMsg), "Bad WIN_CERTIFICATE length: 0xf  (max %#x, signature=0)", (unsigned)Cert.cbTable);
    aCases.push_back({ "length 15", [&](Bytes &ab) { put32(ab, Cert.offTable, 15); }, RTLDROPEN_F_FOR_DEBUG,
                       VERR_LDRVI_BAD_CERT_HDR_LENGTH, szMsg });
    snprintf(szMsg, sizeof(szMsg), "Bad WIN_CERTIFICATE length: %#x  (max %#x, signature=0)",
             (unsigned)Cert.cbTable + 1, (unsigned)Cert.cbTable);
    aCases.push_back({ "length past the table", [&](Bytes &ab) { put32(ab, Cert.offTable, (uint32_t)Cert.cbTable + 1); },
                       RTLDROPEN_F_FOR_DEBUG, VERR_LDRVI_BAD_CERT_HDR_LENGTH, szMsg });
    // The second entry goes to the end of the file, behind the first one, with a length of 16: its
    // 8-byte header and 8 zero bytes. The directory size has to grow by the same 16, or the new
    // entry would lie outside the table.
    aCases.push_back({ "two entries", [&](Bytes &ab)
                       {
                           size_t const offSecond = ab.size();
                           ab.resize(offSecond + 16, 0);
                           put32(ab, offSecond, 16);
                           put16(ab, offSecond + 4, 0x200);
                           put16(ab, offSecond + 6, 2);
                           put32(ab, L.dir(4) + 4, (uint32_t)Cert.cbTable + 16);
                       }, 0, VERR_LDRVI_BAD_CERT_MULTIPLE, "Multiple WIN_CERTIFICATE entries are not supported." });
    snprintf(szMsg, sizeof(szMsg), "Invalid security data dir entry: cb=0x10 off=%#x", (unsigned)Cert.offTable);
    // The entry's own length is lowered along with the directory size, so the two agree and the
    // size in the directory is what gets refused.
    aCases.push_back({ "table of 16 bytes", [&](Bytes &ab) { put32(ab, L.dir(4) + 4, 16); put32(ab, Cert.offTable, 16); },
                       0, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY, szMsg });
    snprintf(szMsg, sizeof(szMsg), "Invalid security data dir entry offset: %#x offEndOfSectionData=%#x",
             offLastSection + 8, offEndOfSectionData);
    aCases.push_back({ "table inside the section data", [&](Bytes &ab)
                       { put32(ab, L.dir(4), offLastSection + 8); put32(ab, L.dir(4) + 4, 0x18); },
                       RTLDROPEN_F_FOR_DEBUG, VERR_LDRVI_INVALID_SECURITY_DIR_ENTRY, szMsg });
    // The file ends halfway through the table while the directory still gives the full size, so
    // reading the table fails.
    aCases.push_back({ "table past the end of the file", [&](Bytes &ab) { ab.resize(Cert.offTable + Cert.cbTable / 2); },
                       RTLDROPEN_F_FOR_DEBUG, VERR_LDRVI_READ_ERROR_SIGNATURE, "" });

    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        Bytes ab(abSigned);
        C.fnChange(ab);
        Verdict const V = verifyBytes(ab, C.fOpen);
        ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
        EXPECT_EQ(V.rcVerify, C.rcExpected);
        EXPECT_EQ(V.cCalls, 0);
        if (!C.strMsg.empty())
            EXPECT_EQ(V.strMsg, C.strMsg);
        else
            EXPECT_EQ(V.strMsg.rfind("Signature read error: ", 0), 0u) << V.strMsg;
    }
}


/** Zeros past a caller's bytes up to a claimed size: a file of more than 2 GiB without the memory. */
struct SparseImage
{
    Bytes       ab;
    // The file size told to the reader, which may be far larger than ab.
    size_t      cbClaimed;
};

DECLCALLBACK(int) sparseRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    SparseImage const *pImg = (SparseImage const *)pvUser;
    // The buffer is zeroed first and then covered with the real bytes that fall into the range.
    // With 1000 bytes in ab, a read of 64 at offset 980 copies 20 and leaves 44 zeros.
    memset(pvBuf, 0, cb);
    if (off < pImg->ab.size())
        memcpy(pvBuf, &pImg->ab[off], RT_MIN(cb, pImg->ab.size() - off));
    return VINF_SUCCESS;
}

DECLCALLBACK(void) sparseFree(void *pvUser)
{
    // The image belongs to the reader once that has been created, and it is freed here when the
    // reader is destroyed.
    delete (SparseImage *)pvUser;
}


TEST(LdrPeSignature, SectionDataPast2GiB)
{
    SIG_SKIP_IF_NO_IMAGES();
    // Allocated on the heap because sparseFree deletes it; the test itself must not.
    SparseImage *pImg = new SparseImage;
    pImg->ab = SignedImages::get()["sha256-64"];
    // 2 GiB and 4096 bytes, so that the section moved below still lies inside the claimed file.
    pImg->cbClaimed = UINT32_C(0x80001000);
    Layout const L(pImg->ab);
    unsigned const iLast = L.cSections - 1;
    // 0x7ffffe00 plus the size of 0x200 is 0x80000000: the section data ends exactly at 2 GiB,
    // which is already refused.
    put32(pImg->ab, L.section(iLast) + 20, UINT32_C(0x7ffffe00));
    put32(pImg->ab, L.section(iLast) + 16, 0x200);

    PRTLDRREADER pReader = NULL;
    ASSERT_EQ(rtldrMemCreate(&pReader, "sparse", pImg->cbClaimed, sparseRead, sparseFree, pImg), VINF_SUCCESS);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = RTLdrOpenWithReader(pReader, 0, RTLDRARCH_WHATEVER, &hMod, NULL);
    // A successful open takes the reader over and RTLdrClose releases it. After a failed one the
    // reader still has to be destroyed here, and before the ASSERT, which would leave the test at
    // once.
    if (RT_FAILURE(rc))
        pReader->pfnDestroy(pReader);
    ASSERT_EQ(rc, VINF_SUCCESS);
    CallbackLog Log;
    ErrInfo Err;
    EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, Err.get()), VERR_LDRVI_SECTION_RAW_DATA_VALUES);
    char szMsg[160];
    snprintf(szMsg, sizeof(szMsg),
             "Section %u specifies file data after 2GB: PointerToRawData=0x7ffffe00 SizeOfRawData=0x200", iLast);
    EXPECT_EQ(Err.msg(), szMsg);
    EXPECT_EQ(Log.cCalls, 0);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrPeSignature, UnsignedFileOver4GiB)
{
    PEIMG_SKIP_IF_NO_IMAGES();
    SparseImage *pImg = new SparseImage;
    pImg->ab = Images::s_abDll64;
    // 4 GiB and 8 bytes, a length that doesn't fit into 32 bits. The image is unsigned, so there
    // is no certificate table to end the hash earlier.
    pImg->cbClaimed = UINT64_C(0x100000008);
    PRTLDRREADER pReader = NULL;
    ASSERT_EQ(rtldrMemCreate(&pReader, "sparse", pImg->cbClaimed, sparseRead, sparseFree, pImg), VINF_SUCCESS);
    RTLDRMOD hMod = NIL_RTLDRMOD;
    int rc = RTLdrOpenWithReader(pReader, 0, RTLDRARCH_WHATEVER, &hMod, NULL);
    if (RT_FAILURE(rc))
        pReader->pfnDestroy(pReader);
    ASSERT_EQ(rc, VINF_SUCCESS);
    char szDigest[80];
    // SHA-1 text needs only 41 of the 80 bytes, so the failure is due to the length of the file.
    EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA1, szDigest, sizeof(szDigest)), VERR_LDRVI_FILE_LENGTH_ERROR);
    EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
}


TEST(LdrPeSignature, SignatureContents)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();

    /* A SHA-384 image hash is decoded and sane but not supported. */
    Verdict V = verifyBytes(Sig["sha384-64"]);
    EXPECT_EQ(V.rcVerify, VERR_NOT_SUPPORTED);
    EXPECT_EQ(V.cCalls, 0);

    /* Signed data over plain data, not Authenticode. */
    Bytes ab(Images::s_abDll64);
    // Guards against an empty or cut smime.der, with which the checks below would test something
    // else.
    ASSERT_GT(Sig.abSmime.size(), 100u);
    // The entry length counts the 8-byte header as well as the message. The DER is then copied in
    // behind the header, at offTable + 8.
    size_t offTable = appendCertTable(ab, { { (uint32_t)(8 + Sig.abSmime.size()), 0x200, 2 } }, 0);
    memcpy(&ab[offTable + 8], Sig.abSmime.data(), Sig.abSmime.size());
    V = verifyBytes(ab);
    ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
    EXPECT_EQ(V.rcVerify, VERR_LDRVI_EXPECTED_INDIRECT_DATA_CONTENT_OID);
    // The first OID is plain PKCS #7 data, the second the Authenticode indirect data content.
    EXPECT_EQ(V.strMsg, "Unknown pSignedData.ContentInfo.ContentType.szObjId value: 1.2.840.113549.1.7.1"
                        " (expected 1.3.6.1.4.1.311.2.1.4)");
    EXPECT_EQ(V.cCalls, 0);

    /* A ContentInfo that is not signed data: decoded, but there is no image digest to compare. */
    static uint8_t const s_abDataContentInfo[] =
    {
        0x30, 0x12, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01,
        0xa0, 0x05, 0x04, 0x03, 'a', 'b', 'c'
    };
    ab = Images::s_abDll64;
    offTable = appendCertTable(ab, { { (uint32_t)(8 + sizeof(s_abDataContentInfo)), 0x200, 2 } }, 0);
    memcpy(&ab[offTable + 8], s_abDataContentInfo, sizeof(s_abDataContentInfo));
    V = verifyBytes(ab);
    ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
    EXPECT_EQ(V.rcVerify, VERR_INTERNAL_ERROR_4);
    EXPECT_EQ(V.cCalls, 0);

    /* Not DER at all. */
    ab = Images::s_abDll64;
    appendCertTable(ab, { { 0x40, 0x200, 2 } }, 0xff);
    V = verifyBytes(ab);
    ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
    // Only a failure is asked for, as the exact status depends on where the decoder gives up.
    EXPECT_TRUE(RT_FAILURE(V.rcVerify));
    EXPECT_EQ(V.cCalls, 0);
}


TEST(LdrPeSignature, PageHashTableVariants)
{
    SIG_SKIP_IF_NO_IMAGES();
    const SignedImages &Sig = SignedImages::get();
    for (const char *pszName : { "sha256-ph-64", "sha1-ph-32" })
    {
        SCOPED_TRACE(pszName);
        const Bytes &abSigned = Sig[pszName];
        PageHashPlace const Pages(abSigned);
        ASSERT_NE(Pages.cb, 0u);
        // Sets up the layout used for patching. With a version 2 table of 144 bytes, cbEntry is
        // 36, cEntries is 4 and the terminator is at Pages.off + 108.
        size_t const cbHash  = Pages.uVersion == 2 ? 32 : 20;
        size_t const cbEntry = 4 + cbHash;
        unsigned const cEntries = (unsigned)(Pages.cb / cbEntry);
        size_t const offLast = Pages.off + (cEntries - 1) * cbEntry;
        CertPlace const Cert(abSigned);

        /* A changed hash byte of the second page entry. */
        Bytes ab(abSigned);
        // Skips the first entry and the 4-byte offset of the second, then changes byte 3 of its
        // hash. The image hash ends at the certificate table and the page table lies inside that,
        // so the change goes unnoticed until the pages are compared.
        ab[Pages.off + cbEntry + 4 + 3] ^= 0x20;
        Verdict V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_MISMATCH);
        EXPECT_EQ(V.cCalls, 0);
        char szPrefix[64];
        snprintf(szPrefix, sizeof(szPrefix), "Page hash failed for page #1, @%#x, ", get32(ab, Pages.off + cbEntry));
        EXPECT_EQ(V.strMsg.rfind(szPrefix, 0), 0u) << V.strMsg;

        /* A changed byte inside a section page: the image hash catches it first. */
        ab = abSigned;
        ab[get32(ab, Pages.off + cbEntry) + 1] ^= 1;
        EXPECT_EQ(verifyBytes(ab).rcVerify, VERR_LDRVI_IMAGE_HASH_MISMATCH);

        /* The terminator with a hash. */
        ab = abSigned;
        // The terminator's hash has to be all zeros. Setting just its last byte shows that the
        // whole length is looked at.
        ab[offLast + 4 + cbHash - 1] = 0x01;
        V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_TAB_TOO_LONG);
        EXPECT_EQ(V.strMsg.rfind("Maltform final page hash table entry: #" + std::to_string(cEntries - 1) + " 0x", 0), 0u)
            << V.strMsg;

        /* An entry at the certificate table or beyond. */
        ab = abSigned;
        // The offset is set to exactly the start of the certificate table, which shows that the
        // limit itself is refused too. Both numbers in the message are therefore the same.
        put32(ab, Pages.off, (uint32_t)Cert.offTable);
        V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_TAB_TOO_LONG);
        char szMsg[160];
        snprintf(szMsg, sizeof(szMsg), "Page hash entry #0 is beyond the signature table start: %#x, %#x",
                 (unsigned)Cert.offTable, (unsigned)Cert.offTable);
        EXPECT_EQ(V.strMsg, szMsg);

        /* The terminator's offset is not looked at. */
        ab = abSigned;
        put32(ab, offLast, 0);
        EXPECT_EQ(verifyBytes(ab).rcVerify, VINF_SUCCESS);
    }

    /*
     * Out of order, in an image with whole pages: a page of 4096 bytes keeps
     * its size when the next entry moves below it, so the order check is what
     * stops the walk.  Equal offsets are not out of order (the page between
     * them is empty and its hash is that of a zero page).
     */
    {
        const Bytes &abBig = Sig["big-ph-64"];
        PageHashPlace const Pages(abBig);
        ASSERT_EQ(Pages.uVersion, 2u);
        unsigned const cEntries = (unsigned)(Pages.cb / 36);
        // Looks for the first entry that starts 4096 bytes after the one before it, leaving out
        // the terminator. For offsets 0, 0x400 and 0x1400 the differences are 1024 and 4096, so
        // iEntry becomes 2. If there is none, the loop ends with iEntry + 1 equal to cEntries and
        // the ASSERT below stops the test.
        unsigned iEntry = 1;
        while (iEntry + 1 < cEntries && get32(abBig, Pages.off + iEntry * 36) - get32(abBig, Pages.off + (iEntry - 1) * 36) != 4096)
            iEntry++;
        ASSERT_LT(iEntry + 1, cEntries) << "no whole page";
        uint32_t const offPrev = get32(abBig, Pages.off + (iEntry - 1) * 36);
        Bytes ab(abBig);
        // One byte below the previous offset is the smallest step that breaks the order.
        put32(ab, Pages.off + iEntry * 36, offPrev - 1);
        Verdict V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_TAB_NOT_STRICTLY_SORTED);
        char szMsg[160];
        snprintf(szMsg, sizeof(szMsg), "Page hash table is not strictly sorted: entry #%u @%#x, previous @%#x\n",
                 iEntry, offPrev - 1, offPrev);
        EXPECT_EQ(V.strMsg, szMsg);

        ab = abBig;
        // With two equal offsets the page before has a length of 0, so the failure is reported for
        // entry iEntry - 1 and not for the changed one.
        put32(ab, Pages.off + iEntry * 36, offPrev);
        V = verifyBytes(ab);
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_MISMATCH);
        snprintf(szMsg, sizeof(szMsg), "Page hash failed for page #%u, @%#x, 0x0 bytes: ", iEntry - 1, offPrev);
        EXPECT_EQ(V.strMsg.rfind(szMsg, 0), 0u) << V.strMsg;
    }

    /* A SHA-1 table relabelled as version 2 is read with SHA-256 entries. */
    const Bytes &abSha1 = Sig["sha1-ph-64"];
    PageHashPlace const Pages(abSha1);
    static uint8_t const s_abV1Oid[] = { 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x03, 0x01 };
    Bytes ab(abSha1);
    auto It = std::search(ab.begin(), ab.end(), std::begin(s_abV1Oid), std::end(s_abV1Oid));
    ASSERT_NE(It, ab.end());
    // Only the value of one byte changes, so the DER lengths around it stay right and the
    // signature can still be decoded.
    It[sizeof(s_abV1Oid) - 1] = 0x02;
    EXPECT_EQ(PageHashPlace(ab).uVersion, 2u);
    Verdict const V = verifyBytes(ab);
    // A table of 24-byte entries is also a multiple of 36 when the number of entries is divisible
    // by 3. Five entries make 120 bytes, which leaves 12 over and is refused by size. Six make
    // 144, which passes as four entries of 36, and then the hashes don't match.
    if (Pages.cb % 36 != 0)
    {
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_TAB_SIZE_OVERFLOW);
        char szMsg[96];
        snprintf(szMsg, sizeof(szMsg), "Page hashes size issue: cb=%#x cbHash=0x20", (unsigned)Pages.cb);
        EXPECT_EQ(V.strMsg, szMsg);
    }
    else
        EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_MISMATCH);
    EXPECT_EQ(V.cCalls, 0);
}


TEST(LdrPeSignature, TruncatedAndBitFlippedSignatures)
{
    SIG_SKIP_IF_NO_IMAGES();
    const Bytes &abSigned = SignedImages::get()["sha256-ph-32"];
    CertPlace const Cert(abSigned);

    /* Every bit of the signature's first 512 bytes and every 7th bit after that. */
    unsigned cFailed = 0, cPassed = 0;
    // The first 4096 bits are flipped one by one, and after that the step is 7. As 7 and 8 share
    // no factor, the walk still gets to each bit position of a byte in turn.
    for (size_t iBit = 0; iBit < Cert.cbTable * 8; iBit += iBit < 512 * 8 ? 1 : 7)
    {
        Bytes ab(abSigned);
        ab[Cert.offTable + iBit / 8] ^= (uint8_t)(1 << (iBit % 8));
        Verdict const V = verifyBytes(ab, RTLDROPEN_F_FOR_DEBUG);
        ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
        // A flip may pass, since some fields, such as the terminator's offset in the page table,
        // are not looked at. The rule checked for each flip is that the callback is called once
        // when verification succeeds here and not at all when it fails.
        if (RT_SUCCESS(V.rcVerify))
        {
            EXPECT_EQ(V.cCalls, 1);
            cPassed++;
        }
        else
        {
            EXPECT_EQ(V.cCalls, 0) << iBit;
            cFailed++;
        }
    }
    // A lower bound, so that the loop can't pass by having done next to nothing.
    EXPECT_GT(cFailed, 100u);
    (void)cPassed;

    /* The WIN_CERTIFICATE length cut short at every 8-byte step: the DER runs out. */
    for (uint32_t cb = 16; cb < get32(abSigned, Cert.offTable); cb += 8)
    {
        Bytes ab(abSigned);
        put32(ab, Cert.offTable, cb);
        // The directory size follows the shortened length, so the cut DER is what fails. Only for
        // cb = 16 is it raised to 24, because a table of 16 bytes is refused for its size alone;
        // from cb = 24 on the two are equal.
        put32(ab, Layout(ab).dir(4) + 4, RT_ALIGN_32(cb, 8) < 17 ? 24 : RT_ALIGN_32(cb, 8));
        Verdict const V = verifyBytes(ab, RTLDROPEN_F_FOR_DEBUG);
        ASSERT_EQ(V.rcOpen, VINF_SUCCESS);
        EXPECT_TRUE(RT_FAILURE(V.rcVerify)) << cb;
        EXPECT_EQ(V.cCalls, 0);
    }

    /* The file cut at every 64 bytes (opened for debug information, which lets a damaged table through). */
    for (size_t cb = 64; cb < abSigned.size(); cb += 64)
    {
        Bytes ab(abSigned.begin(), abSigned.begin() + (ptrdiff_t)cb);
        Verdict const V = verifyBytes(ab, RTLDROPEN_F_FOR_DEBUG);
        if (RT_SUCCESS(V.rcOpen))
        {
            EXPECT_TRUE(RT_FAILURE(V.rcVerify)) << cb;
            EXPECT_EQ(V.cCalls, 0);
        }
    }
}


/*
 * A signature with both page-hash tables: the SHA-256 signature of the 64-bit
 * DLL with the SHA-1 signature's version-1 table added to its serialized
 * attributes (DER surgery with the signed-data material's Python helpers);
 * and the same signature with its table emptied.
 */
TEST(LdrPeSignature, BothPageHashVersions)
{
    SIG_SKIP_IF_NO_IMAGES();
    // The script takes the DER out of both images and finds the octet string that holds the
    // serialized attributes by the OID bytes in its content. With "both" it appends the second
    // image's attributes to those of the first; otherwise it empties the table of the first. It
    // then encodes everything again so that all lengths fit, cuts the first image at its
    // certificate table, writes a new entry padded to 8 bytes and updates the directory.
    static const char s_szScript[] =
        "import importlib.util, struct, sys\n"
        "spec = importlib.util.spec_from_file_location('p7', sys.argv[1])\n"
        "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
        "def sig(img):\n"
        "    pe = struct.unpack_from('<I', img, 0x3c)[0]\n"
        "    magic = struct.unpack_from('<H', img, pe + 24)[0]\n"
        "    d = pe + 24 + (112 if magic == 0x20b else 96) + 32\n"
        "    off, size = struct.unpack_from('<II', img, d)\n"
        "    return d, off, m.parse(img[off + 8:off + size])\n"
        "MARK = bytes.fromhex('060a2b0601040182370203')\n"
        "def find(node):\n"
        "    if node.children is None:\n"
        "        return node if node.tag == 0x04 and MARK in node.content else None\n"
        "    for c in node.children:\n"
        "        r = find(c)\n"
        "        if r: return r\n"
        "a = open(sys.argv[2], 'rb').read()\n"
        "b = open(sys.argv[3], 'rb').read()\n"
        "d, off, ta = sig(a)\n"
        "tb = sig(b)[2]\n"
        "na, nb = find(ta), find(tb)\n"
        "sa, sb = m.parse(na.content), m.parse(nb.content)\n"
        "if sys.argv[5] == 'both':\n"
        "    sa.children = sa.children + sb.children\n"
        "else:\n"
        "    sa.children[0].children[1].children[0].content = b''\n"
        "na.content = sa.encode()\n"
        "der = ta.encode()\n"
        "entry = struct.pack('<IHH', 8 + len(der), 0x200, 2) + der\n"
        "entry += bytes((8 - len(entry) % 8) % 8)\n"
        "out = bytearray(a[:off] + entry)\n"
        "struct.pack_into('<II', out, d, off, len(entry))\n"
        "open(sys.argv[4], 'wb').write(out)\n";
    std::string const strScript = Images::path("both-tables.py");
    std::ofstream(strScript) << s_szScript;
    std::string const strOut = Images::path("both.img");
    // The order has to match sys.argv in the script: the helper module, the image to change, the
    // image that gives the version 1 table, and the output. The mode is the fifth argument and is
    // added by each call.
    std::string const strCmd = "python3 '" + strScript + "' '" KIVORT_TEST_DATA_DIR "/pkcs7-der.py' '"
                             + Images::path("sha256-ph-64.img") + "' '" + Images::path("sha1-ph-64.img") + "' '" + strOut + "' ";
    if (!runCapture(strCmd + "both"))
        GTEST_SKIP() << "python3 is needed for the DER surgery";
    Bytes const abBoth = readFile(strOut);
    // Each version is asked for by itself; the default lookup would return only the version 2
    // table.
    PageHashPlace const V1(abBoth, 1), V2(abBoth, 2);
    ASSERT_EQ(V1.uVersion, 1u);
    ASSERT_EQ(V2.uVersion, 2u);
    ASSERT_NE(V1.cb, 0u);
    ASSERT_NE(V2.cb, 0u);

    Verdict V = verifyBytes(abBoth);
    EXPECT_EQ(V.rcVerify, VINF_SUCCESS) << V.strMsg;
    EXPECT_EQ(V.cCalls, 1);

    /* A damaged version-1 table is not looked at. */
    Bytes ab(abBoth);
    // Two kinds of damage at once, a wrong hash in the first entry and a terminator that is not
    // zero. PageHashTableVariants shows that either would be refused in a table that is checked.
    ab[V1.off + 4 + 5] ^= 0x10;
    ab[V1.off + V1.cb - 1] = 0x77;
    V = verifyBytes(ab);
    EXPECT_EQ(V.rcVerify, VINF_SUCCESS) << V.strMsg;

    /* A damaged version-2 table is, with SHA-256 hashes. */
    ab = abBoth;
    ab[V2.off + 4 + 5] ^= 0x10;
    V = verifyBytes(ab);
    EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_MISMATCH);
    size_t const offHashes = V.strMsg.find(": ");
    ASSERT_NE(offHashes, std::string::npos);
    // 32 bytes written as hex pairs with separators take 32 * 3 - 1 = 95 characters, so two hashes
    // and " != " make 194. With 20-byte SHA-1 hashes it would be 122, so the length tells which
    // kind was used.
    EXPECT_EQ(V.strMsg.size() - offHashes - 2, 2 * (32 * 3 - 1) + 4) << V.strMsg;   /* two runs of 32 hex pairs, " != " */

    /* An empty version-2 table has not even its terminating entry. */
    ASSERT_TRUE(runCapture(strCmd + "empty"));
    Bytes const abEmpty = readFile(strOut);
    PageHashPlace const Empty(abEmpty, 2);
    ASSERT_EQ(Empty.uVersion, 2u);
    // The attribute is still there, so the version is found as 2 although the table has no bytes.
    EXPECT_EQ(Empty.cb, 0u);
    V = verifyBytes(abEmpty);
    // 0 is a multiple of 36, so a test of the remainder alone would let the empty table through;
    // it has to be refused as a case of its own.
    EXPECT_EQ(V.rcVerify, VERR_LDRVI_PAGE_HASH_TAB_SIZE_OVERFLOW);
    EXPECT_EQ(V.strMsg, "Page hashes size issue: cb=0x0 cbHash=0x20");
    EXPECT_EQ(V.cCalls, 0);
}


/** A reader over a copy of the bytes whose reads fail from the n-th one after arming on. */
struct FailingImage
{
    Bytes       ab;
    // Off while the image is opened, so that those reads succeed and are not counted.
    bool        fArmed = false;
    unsigned    cReads = 0;
    // Counted from 1: with 2, the first read after arming succeeds and the second fails.
    unsigned    iFailAt = 0;
    size_t      offFailed = SIZE_MAX;
};

DECLCALLBACK(int) failingRead(void *pvBuf, size_t cb, size_t off, void *pvUser)
{
    FailingImage *pImg = (FailingImage *)pvUser;
    // The counter moves only while the image is armed, because && skips the increment otherwise.
    // With >= the reads after the first failure fail as well, so a retry would not succeed.
    if (pImg->fArmed && ++pImg->cReads >= pImg->iFailAt)
    {
        pImg->offFailed = off;
        return VERR_IO_GEN_FAILURE;
    }
    memcpy(pvBuf, &pImg->ab[off], cb);
    return VINF_SUCCESS;
}

DECLCALLBACK(void) failingFree(void *pvUser)
{
    delete (FailingImage *)pvUser;
}


TEST(LdrPeSignature, ReadErrors)
{
    SIG_SKIP_IF_NO_IMAGES();
    const Bytes &abSigned = SignedImages::get()["sha256-ph-64"];
    CertPlace const Cert(abSigned);

    /* Reads after the open: the certificate table, the whole file for the image hash, then the page window. */
    struct Case { unsigned iFailAt; int rc; std::string strMsg; } aCases[] =
    {
        { 1, VERR_LDRVI_READ_ERROR_SIGNATURE, "Signature read error: VERR_IO_GEN_FAILURE" },
        { 2, VERR_LDRVI_READ_ERROR_HASH, "" },
        { 3, VERR_LDRVI_READ_ERROR_HASH, "" },
    };
    char szMsg[160];
    // The messages are filled in here because they contain the offset of the certificate table,
    // which differs between builds. cbRead equal to that offset means that everything before the
    // table is asked for in a single read.
    snprintf(szMsg, sizeof(szMsg), "Hash read error at 0x0: VERR_IO_GEN_FAILURE (cbRead=%#x)", (unsigned)Cert.offTable);
    aCases[1].strMsg = szMsg;
    snprintf(szMsg, sizeof(szMsg), "Page hash read error at 0x0: VERR_IO_GEN_FAILURE (cbScratchRead=%#x)",
             (unsigned)Cert.offTable);
    aCases[2].strMsg = szMsg;
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.iFailAt);
        FailingImage *pImg = new FailingImage;
        // The bytes have to be in place before rtldrMemCreate, which is given their size.
        pImg->ab = abSigned;
        pImg->iFailAt = C.iFailAt;
        PRTLDRREADER pReader = NULL;
        ASSERT_EQ(rtldrMemCreate(&pReader, "failing", pImg->ab.size(), failingRead, failingFree, pImg), VINF_SUCCESS);
        RTLDRMOD hMod = NIL_RTLDRMOD;
        int rc = RTLdrOpenWithReader(pReader, 0, RTLDRARCH_WHATEVER, &hMod, NULL);
        if (RT_FAILURE(rc))
            pReader->pfnDestroy(pReader);
        ASSERT_EQ(rc, VINF_SUCCESS);
        // Armed only after the open, so read 1 is the first one made by the verification. pImg may
        // still be used here because the reader keeps it until the module is closed.
        pImg->fArmed = true;
        CallbackLog Log;
        ErrInfo Err;
        EXPECT_EQ(RTLdrVerifySignature(hMod, logCallback, &Log, Err.get()), C.rc);
        EXPECT_EQ(Err.msg(), C.strMsg);
        EXPECT_EQ(Log.cCalls, 0);

        /* The image hash in 16 KiB chunks: a failed read is a failure too. */
        pImg->cReads = 0;
        pImg->iFailAt = 1;
        char szDigest[80];
        EXPECT_EQ(RTLdrHashImage(hMod, RTDIGESTTYPE_SHA256, szDigest, sizeof(szDigest)), VERR_LDRVI_READ_ERROR_HASH);
        // Closing the module also frees pImg through failingFree, so it must not be used after
        // this.
        EXPECT_EQ(RTLdrClose(hMod), VINF_SUCCESS);
    }
}

} /* namespace */
