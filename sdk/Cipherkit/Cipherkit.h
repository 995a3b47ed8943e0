#pragma once
// AES encipher/decipher of saved passwords.
//
// Both functions take the input bytes and their length, the key text and its
// length, two reserved arguments (pass 0), and an output buffer with its size.
// The output is always a NUL-ended text that fits the buffer: the enciphered
// form is base64 text, the deciphered form the original bytes, which must be
// well-formed UTF-8 without control characters (else a failure: a wrong key
// that happens to unpad still gives nothing). On any failure
// the buffer holds an empty text and the result is negative; 0 means success.
//
// Key: the caller's key text when it passes one (key not null, length > 0).
// A caller that passes none gets the key from the environment variable
// CIPHERKIT_KEY, or, when that is unset or empty, from the built-in default
// (the one place it is written is Cipherkit.cpp, kDefaultKeyText).
//
// Enciphered form: base64(IV[16] || AES-256-CBC(PKCS#7) ciphertext), the AES
// key being SHA-256 of the key text; a fresh random IV per call.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CIPHERKIT_OK = 0,
    CIPHERKIT_ERR_ARG = -1,
    CIPHERKIT_ERR_BUFFER = -2,
    CIPHERKIT_ERR_CRYPTO = -3,
    CIPHERKIT_ERR_FORMAT = -4
};

int EncryptByAES(const char *pIn, int nInLen, const char *pKey, int nKeyLen, int nReserved1, int nReserved2,
                 char *pOut, int nOutSize);
int DecryptByAES(const char *pIn, int nInLen, const char *pKey, int nKeyLen, int nReserved1, int nReserved2,
                 char *pOut, int nOutSize);

#ifdef __cplusplus
}
#endif
