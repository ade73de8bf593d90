// Decryption and unpacking of firmware packages: AES-128-CBC ciphertext
// whose key and IV come from the product secret (EVP_BytesToKey, SHA-1,
// the product's 8-byte package salt, 3 rounds); the plain text is the
// package entry stream, written file by file into an output directory.
#pragma once

class PackExtractor;

// Results of decrypt_file.
enum {
    kDecryptOk = 0,
    kDecryptWrongMethod = -2,   // method neither "encrypt" nor "decrypt"
    kDecryptNoInput = -3,       // the input cannot be looked up
    kDecryptOpenInput = -4,     // the input cannot be opened
    kDecryptOpenOutput = -5,    // the output directory cannot be opened
    kDecryptKey = -6,           // no 16-byte key (no salt, no pass phrase)
    kDecryptFailed = -7,        // bad final block or padding, or the package
                                // could not be unpacked to its end
};

// Decrypts the input file (a device path) and unpacks it into the output
// directory (a device path). Messages go to standard error. Returns one of
// the codes above; only 0 means every member was written whole.
int decrypt_file(const char* method, const char* passphrase, const char* input,
                 const char* outputDir);
// With findHeader the first entry may follow a 33-byte preamble (the package
// tool's form); "can not find header" and -7 when neither place holds one.
int decrypt_file_ex(const char* method, const char* passphrase, const char* input,
                    const char* outputDir, bool findHeader);

// An extractor opened on the directory, or null.
PackExtractor* pack_open(const char* outputDir);
// Feeds one piece of plain text: 0, or -1 when the extractor failed.
int pack_write(PackExtractor* extractor, const void* data, int length);
// Closes the current file (synced) and frees the extractor: 1 when the
// package ended cleanly between members, 0 when it stopped inside one or a
// file could not be synced.
int pack_close(PackExtractor* extractor);
