/*
 * Checks tavo::DecryptPictureData against data sealed here in the cloud's format: a 16-byte IV,
 * then AES-128-CBC with PKCS#7 padding under the MD5 of the validate code. decrypt_data builds
 * rows for good pictures, a wrong code and malformed input. decrypt requires that a failure leaves
 * the output buffer untouched and sets a non-empty error text.
 */
#include <QtTest>

#include <QCryptographicHash>

#include <openssl/evp.h>

#include "TavoPicture.h"
#include "Tavolink.h"

namespace {

// The cloud's side of the format: random IV first, then AES-128-CBC/PKCS#7
// under MD5(validate code).
QByteArray encryptPicture(const QByteArray &plain, const QByteArray &validateCode)
{
    const QByteArray key = QCryptographicHash::hash(validateCode, QCryptographicHash::Md5);
    // The IV from the content, not at random: a wrong key decrypts to a
    // padding that looks right once in 256 IVs, and the case of a wrong
    // validate code must fail the same way in every run.
    const QByteArray out = QCryptographicHash::hash(plain + validateCode, QCryptographicHash::Md5);
    const auto *iv = reinterpret_cast<const unsigned char *>(out.constData());
    // Room for one extra block, since PKCS#7 adds 1 to 16 bytes: 5004 plain bytes grow to 5008,
    // and 64 grow to 80.
    QByteArray cipher(plain.size() + 16, Qt::Uninitialized);
    int len = 0, finalLen = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char *>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + len, &finalLen);
    EVP_CIPHER_CTX_free(ctx);
    // Cuts the tail the two cipher calls did not write.
    cipher.truncate(len + finalLen);
    // The MD5 digest is 16 bytes, one AES block, and it goes in front of the ciphertext as its IV.
    return out + cipher;
}

QByteArray picture(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

} // namespace

class TestTavolinkDecrypt : public QObject
{
    Q_OBJECT

private slots:
    void decrypt_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QTest::addColumn<QByteArray>("validateCode");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QByteArray>("expectedPlain");

        // A JPEG start marker followed by filler; 5004 bytes is not a multiple of 16, so the last
        // block is partly padding.
        const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0", 4) + picture(5000);
        // 64 bytes is exactly four blocks, so the padding fills a whole fifth block.
        const QByteArray exactBlocks = picture(64);
        const QByteArray sealed = encryptPicture(jpeg, "ABCDEFGH");

        QTest::newRow("picture") << sealed << QByteArray("ABCDEFGH") << TAVO_OK << jpeg;
        QTest::newRow("whole blocks get a pad block") << encryptPicture(exactBlocks, "QWERTYUI")
                                                     << QByteArray("QWERTYUI") << TAVO_OK << exactBlocks;
        // Sealed, an empty picture is the IV plus one block that holds only padding: 32 bytes.
        QTest::newRow("empty picture") << encryptPicture(QByteArray(), "ABCDEFGH") << QByteArray("ABCDEFGH")
                                       << TAVO_OK << QByteArray();
        QTest::newRow("wrong validate code") << sealed << QByteArray("ABCDEFGX") << TAVO_ERR_DECRYPT << QByteArray();
        // The sealed picture is 16 + 5008 = 5024 bytes; 5 fewer leaves 5003 ciphertext bytes,
        // which is not a whole number of blocks.
        QTest::newRow("cut in a block") << sealed.left(sealed.size() - 5) << QByteArray("ABCDEFGH")
                                        << TAVO_ERR_DECRYPT << QByteArray();
        QTest::newRow("IV only") << sealed.left(16) << QByteArray("ABCDEFGH") << TAVO_ERR_DECRYPT << QByteArray();
        // 4096 bytes read as a 16-byte IV and 4080 ciphertext bytes, a multiple of 16, so the
        // length alone does not reject it.
        QTest::newRow("not encrypted") << jpeg.left(4096) << QByteArray("ABCDEFGH") << TAVO_ERR_DECRYPT
                                       << QByteArray();
    }

    void decrypt()
    {
        QFETCH(QByteArray, encrypted);
        QFETCH(QByteArray, validateCode);
        QFETCH(int, expectedCode);
        QFETCH(QByteArray, expectedPlain);

        // Seeded with a marker so a failed call can be shown to leave the output unwritten.
        QByteArray plain("untouched");
        std::string error;
        const int code = tavo::DecryptPictureData(encrypted, validateCode, &plain, &error);
        QCOMPARE(code, expectedCode);
        if (code == TAVO_OK) {
            QCOMPARE(plain, expectedPlain);
        } else {
            QCOMPARE(plain, QByteArray("untouched"));
            QVERIFY(!error.empty());
        }
    }
};

QTEST_GUILESS_MAIN(TestTavolinkDecrypt)
#include "tst_tavolink_decrypt.moc"
