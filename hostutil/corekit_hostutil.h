/* The host utility library: plain functions with unmangled names for an
 * embedding script host (strings, base64, RC4 and word-array text ciphers,
 * file encryption, a JSON token tree, an attribute record, CPU features).
 *
 * Memory: every text or array that a function returns newly made comes from
 * the host callback _malloc and is freed by the caller with _free, unless its
 * line says otherwise. Destination buffers (dst, hexOut) are the caller's and
 * must be large enough; no function checks their size. Texts are
 * NUL-terminated and not null unless a line says null is accepted.
 *
 * State: the key pair, the attribute record and the shared temporary buffer
 * are process-wide and unguarded: one thread uses the library at a time. The
 * CPU feature functions alone may be called from any thread at any time.
 *
 * The word-array cipher maps each byte of a text to one or two signed 64-bit
 * little-endian words with a small, fixed key pair; it and the RC4 text form
 * hide text from a casual reader only and authenticate nothing. */
#ifndef COREKIT_HOSTUTIL_H
#define COREKIT_HOSTUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host callbacks ----------------------------------------------------- */
/* A host replaces these by defining functions of the same names; the
 * library's own bodies are the defaults described here. */

/* Called where the script should end; the default does nothing. */
void __exit(int code);
/* Allocates size bytes (null for a negative size); the default takes them
 * from the C heap's malloc, on Windows from the process heap. Every library
 * allocation goes through it. */
void* _malloc(int size);
/* Frees a block that _malloc returned; the default gives it back to the C
 * heap, on Windows to the process heap. The Windows library does not export
 * it: a host there frees a result with HeapFree(GetProcessHeap(), 0, block). */
void _free(void* block);
/* Prints text and a line feed to standard output (length unused). */
void _consoleLog(const char* text, int length);
/* Prints value in decimal and a line feed to standard output. */
void _consoleNumber(int value);
/* Prints value exactly as _consoleNumber does. */
void _consoleBuffer(int value);
/* Runs script text of length bytes; the default does nothing. */
void _runScript(const char* text, int length);

/* ---- Wrappers of the callbacks ------------------------------------------ */

/* Calls _consoleNumber(value). */
void consoleNumber(int value);
/* Calls _consoleBuffer(value). */
void consoleBuffer(int value);
/* Calls _consoleLog(text, its length). */
void consoleLog(const char* text);
/* Calls _runScript(text, its length). */
void runScript(const char* text);
/* Calls runScript(text). */
void eval(const char* text);

/* ---- Strings and numbers ------------------------------------------------ */

/* c - 32 for a lower-case ASCII letter c, else c. */
int toUpper(int c);
/* c + 32 for an upper-case ASCII letter c, else c. */
int toLower(int c);
/* 1 when a and b are equal byte for byte (ASCII letters folded when
 * ignoreCase is not 0), else 0; 0 when either is null. */
int stringEquals(const char* a, const char* b, int ignoreCase);
/* The number of bytes before the terminator (0 for null). */
int stringLength(const char* text);
/* Index of the first occurrence of sub in text, or -1 (also for an empty sub). */
int searchStringL2R(const char* text, const char* sub);
/* Index of the last occurrence of sub in text, or -1; the length of text for
 * an empty sub. */
int searchStringR2L(const char* text, const char* sub);
/* 1 when text begins with a non-empty prefix, else 0. */
int startWiths(const char* text, const char* prefix);
/* Copies src (at most len bytes when len > 0, all of it when len < 0) and a
 * terminator into dst and returns dst; for len 0 writes nothing and returns
 * null. */
char* copyString(char* dst, const char* src, int len);
/* Overwrites every byte of text up to its terminator with the byte 3. */
void mixString(char* text);
/* Pointer into path just after its last backslash, else after its last "/",
 * else path itself. */
const char* getFileName(const char* path);
/* A new copy of text (a new empty text for null). Free with _free. */
char* allocString(const char* text);
/* Empties dst first when clearFirst is not 0, then appends src (which may lie
 * inside dst); returns dst. */
char* appendString(char* dst, const char* src, int clearFirst);
/* A new text holding the bytes [from, to) of text, the range cut to the text;
 * a new empty text when nothing is left of it (from >= to). Free with _free. */
char* subString(const char* text, int from, int to);
/* 1 when one of the count texts of list equals text (strcmp), else 0. */
int hasString(int count, const char** list, const char* text);
/* Sorts the count entries of list ascending by strcmp, exchanging pointers. */
void sortStrings(int count, const char** list);
/* Appends the count texts of list to dst, separator between two of them. */
void combineStrings(char* dst, int count, const char** list, const char* separator);
/* _frees every non-null entry of the count entries of list and nulls it. */
void freeStrings(int count, char** list);
/* 1 when some i with 2 <= i <= n / 2 divides n, else 0: 1 for a composite
 * number, 0 for a prime and for every n below 4. */
int isPrime(int n);
/* The 31-based hash of the text's bytes read as signed chars, wrapped to 64
 * bits, made non-negative (but for the one value that has no negation). */
int64_t char2Hash(const char* text);
/* Writes value's digits in base (2 to 36, upper-case letters) into dst (66
 * bytes are always enough), "-" first for a negative value; 0 and a base
 * outside 2 to 36 give the empty text. */
void myitoa(int64_t value, char* dst, int base);
/* The shared temporary buffer (1024 bytes, overwritten by the next call that
 * fills it) holding a followed by b, cut to 1023 bytes; a and b may point
 * into the buffer. Not to be freed. */
char* ___appendStringBuffer(const char* a, const char* b);
/* The shared temporary buffer holding the MD5 hex digest of text, which may
 * point into the buffer. Not to be freed. */
char* ___buildMD5(const char* text);
/* Writes "i am string" and its terminator into dst. */
void getTestAPI(char* dst);

/* ---- Key pair and numbers ----------------------------------------------- */

/* Greatest common divisor by Euclid's algorithm (gcd(0, b) is b). */
int64_t gcd(int64_t a, int64_t b);
/* t with t * b = gcd(a, b) modulo a: the inverse of b modulo a when they are
 * coprime. */
int64_t ExtEuclid(int64_t a, int64_t b);
/* b to the power e modulo m, in [0, m) (1 for e == 0); for b < 0, e < 0 or
 * m <= 0 calls __exit(1) and returns -1. */
int64_t rsa_modExp(int64_t b, int64_t e, int64_t m);
/* Writes the key pair of primes p and q: publicKey {n, 257}, privateKey {n, d}.
 * Leaves both untouched when p or q is 1 or less, n is 128 or less (a word
 * carries values up to 128) or 257 has no inverse modulo (p - 1) * (q - 1). */
void rsaGenKeys(int p, int q, int64_t* publicKey, int64_t* privateKey);
/* The word count of the length bytes of text: 1 per byte and 1 more per byte
 * with the high bit set (-1 when that exceeds an int). */
int rsaGetEncryptSize(const char* text, int length);
/* The C library's rand(); the library never seeds it. */
int __random(void);
/* The C library's rand(). */
int getRandomValue(void);
/* lo + rand() % (hi - lo + 1); lo when hi < lo. */
int randomUint(int lo, int hi);

/* Makes a new key record (freeing the previous one) with the key pair of the
 * default primes; name and size are not read. */
void init(const char* name, int size);
/* Makes the key pair of primes p and q (and the record when there is none);
 * changes nothing when rsaGenKeys refuses them. */
void initKeys(int p, int q);
/* Frees the key record with its identifier and plug-in list. The primes of
 * the last key pair stay for the next init-less keyed call. */
void freeGlobal(void);

/* ---- Word-array cipher --------------------------------------------------- */
/* These need the key pair of init or initKeys; without it they answer null or
 * 0. Word arrays passed in need no alignment. */

/* The byte size (N + 1) * 8 of text's word array; 0 without a key pair or
 * when N is not below the modulus n. */
int getEncodingStringSize(const char* text);
/* The word array of text: word 0 enciphers the count N of the words after it.
 * Null where getEncodingStringSize gives 0. Free with _free. */
int64_t* encodeString(const char* text);
/* The count N that word 0 of words announces; 0 when word 0 does not decode
 * (negative, not below n, or no key pair). Reads 8 bytes. */
int getDecodingStringSize(const void* words);
/* The text of a word array that holds the N + 1 words its word 0 announces
 * (it reads no further); null for a word outside [0, n) or a marker word with
 * nothing after it. Bytes 1 to 7 do not survive encoding. Free with _free. */
char* decodeString(const void* words);
/* encodeString with the key pair of primes p and q, then the previous key
 * pair is made again; null when the primes are refused. Free with _free. */
int64_t* encodeStringWithKeys(const char* text, int p, int q);
/* decodeString with the key pair of primes p and q, then the previous key
 * pair is made again; null when the primes are refused. Free with _free. */
char* decodeStringWithKeys(const void* words, int p, int q);
/* The byte data[i] as 0 to 255; 0 for null data or a negative i. */
int getEncodingStringData(const void* data, int i);

/* ---- Files --------------------------------------------------------------- */

/* Writes length bytes of data as the whole file at path: 1, or 0 (and no file
 * left behind) when it cannot be opened, written or closed in full. */
int writeFileData(const char* path, const void* data, int length);
/* The whole file at path followed by a terminator byte; null when it cannot
 * be read in full, is empty or is 2 GiB - 1 bytes or more. Free with _free. */
char* readFileData(const char* path);
/* Writes the word array of the file srcPath's text (up to its first NUL byte)
 * as the file dstPath: 1, or 0 (no file left) on any failure. */
int encryptFile(const char* dstPath, const char* srcPath);
/* Writes the text of the word-array file srcPath as the file dstPath: 1, or 0
 * (no file left) on any failure, or when the file is shorter than the
 * (N + 1) * 8 bytes its word 0 announces (bytes after them are ignored). */
int decryptFile(const char* dstPath, const char* srcPath);

/* ---- Text forms ---------------------------------------------------------- */
/* dst holds the terminated result; 1 on success, 0 (dst untouched) otherwise. */

/* Base64 of text's word array: get_base64_encode_size(getEncodingStringSize(text)) + 1 bytes. */
int encodeAsBase64(char* dst, const char* text);
/* The text of a base64 word array: 0 when it decodes to fewer than the
 * (N + 1) * 8 bytes its word 0 announces; bytes after them are ignored.
 * dst takes N + 1 bytes: get_base64_decode_size(base64, its length) / 8. */
int decodeFromBase64(char* dst, const char* base64);
/* Base64 of RC4 of text's bytes under the built-in key; 0 for an empty text.
 * dst takes 4 * ((length + 2) / 3) + 1 bytes. */
int rc4EncodeAsBase64(char* dst, const char* text);
/* RC4 of the base64-decoded bytes, up to the first NUL byte; 0 for an empty
 * text. dst takes get_base64_decode_size(base64, its length) + 1 bytes. */
int rc4DecodeFromBase64(char* dst, const char* base64);

/* ---- Codecs -------------------------------------------------------------- */

/* The number of base64 characters of n bytes (0 for n <= 0 or above
 * 1,610,612,733). */
int get_base64_encode_size(int n);
/* Writes the base64 of n bytes of src into dst, no terminator; returns the
 * number of characters written. */
int base64_encode(const unsigned char* src, int n, char* dst);
/* The number of bytes that length characters of base64 text decode to
 * (padding optional, other characters read as 0). */
int get_base64_decode_size(const char* text, int length);
/* Decodes length characters of base64 text into dst; returns the number of
 * bytes written. */
int base64_decode(const char* text, int length, unsigned char* dst);
/* A new zeroed buffer of length + 1 bytes holding RC4 of length bytes of data
 * under keyLength bytes of key; null for keyLength <= 0 or length < 0. Comes
 * from the C heap: free with free(), not _free. */
unsigned char* decode_rc4(int keyLength, const unsigned char* key, const unsigned char* data,
                          int length);
/* The same as decode_rc4 (RC4 is its own inverse). Free with free(). */
unsigned char* encode_rc4(int keyLength, const unsigned char* key, const unsigned char* data,
                          int length);
/* Writes the MD5 of length bytes of data as 32 lower-case hex digits and a
 * terminator into hexOut (33 bytes), which may overlap data. */
void buildMD5(char* hexOut, const void* data, int length);

/* ---- JSON token tree ----------------------------------------------------- */

/* JSON token types. */
enum { JSON_UNDEFINED = 0, JSON_OBJECT = 1, JSON_ARRAY = 2, JSON_STRING = 3, JSON_PRIMITIVE = 4 };

/* One token: its type, the byte range [start, end) of the JSON text it spans
 * (a string without its quotes), its number of children, and the index of
 * its parent token (-1 for none). */
typedef struct JSONTokenInfo {
  int type;
  int start;
  int end;
  int size;
  int parent;
} JSONTokenInfo;

/* One node per token, in token order. An object's children are its keys, a
 * key's one child is its value, an array's children are its elements. */
typedef struct JSONToken {
  char* value;          /* a string's raw characters or a primitive's text;
                           null for objects and arrays */
  JSONTokenInfo* token; /* the token, owned by the array */
  struct JSONToken* parent;
  struct JSONToken* child; /* first child */
  struct JSONToken* next;  /* next sibling */
} JSONToken;

/* A new node array for json and its token count through count (when not
 * null); null for a malformed or cut text, more than 1024 tokens, no token at
 * all, or a text of 2 GiB or more. Free with freeJSONToken. */
JSONToken* parseJSONString(const char* json, int* count);
/* The first node whose value equals text, searching node, then its later
 * siblings with their subtrees, then its own subtree; null when none (or node
 * or text is null). Logs every visited value and text through consoleLog. */
JSONToken* findJSONToken(JSONToken* node, const char* text);
/* Frees a node array with its values (overwritten first) and tokens; null is
 * ignored. The array knows its own count, so count is not read. */
void freeJSONToken(JSONToken* nodes, int count);

/* ---- Attribute record ---------------------------------------------------- */

/* Loads the identifier and the plug-in list from the word array (byteLength
 * bytes) of a JSON object {"id": text, ..., [{version, name, desc}, ...]}
 * (read by position). Anything else (too short, not decodable, not that
 * shape) changes nothing. The decoded text is overwritten before it is freed. */
void setAttributes(int byteLength, const void* words);
/* The identifier, owned by the record; null before a load. */
const char* getID(void);
/* The number of plug-ins (0 before a load). */
int getPluginsNumber(void);
/* Plug-in i's version, owned by the record; null for an i out of range. */
const char* getPluginVersion(int i);
/* Plug-in i's name, owned by the record; null for an i out of range. */
const char* getPluginName(int i);
/* Plug-in i's description, owned by the record; null for an i out of range. */
const char* getPluginDesc(int i);

/* ---- CPU features -------------------------------------------------------- */
/* A feature code: bits 24..28 architecture (1 x86), 16..23 CPUID leaf (0 to
 * 7), 8..15 register (0 EAX, 1 EBX, 2 ECX, 3 EDX), 0..7 bit (0 to 31). */

/* 1 when the processor has the feature, else 0 (also for codes out of range). */
int psnip_cpu_feature_check(uint32_t code);
/* 1 when every code of the 0-terminated array checks (1 for an empty one). */
int psnip_cpu_feature_check_many(const uint32_t* codes);
/* The number of processors online, or -1 when it cannot be told; asked of
 * the system once. */
int psnip_cpu_count(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* COREKIT_HOSTUTIL_H */
