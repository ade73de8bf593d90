// The two forms a TLS or AES figure is measured in, in one run: the
// reference tools (curl, openssl, nginx) as they are, using the x86 AES and
// carry-less-multiply instructions, and with those paths masked. The
// product's TLS library has none in this build and the camera chip has no
// such instructions, so the first ratio shows what the library choice
// costs and the second what the code costs.
#pragma once

#include <cstdlib>
#include <string>

namespace BenchSupport {

enum class AesForm { kAsIs, kMasked };

constexpr AesForm kAesForms[] = {AesForm::kAsIs, AesForm::kMasked};

// OpenSSL's capability mask: AES-NI (bit 57) and PCLMULQDQ (bit 33) of the
// first word, VAES and VPCLMULQDQ (bits 41 and 42) of the second.
constexpr const char* kNoAesIa32cap = "~0x200000200000000:~0x60000000000";

// The form's name in the figure lines.
inline const char* AesFormName(AesForm form) {
    return form == AesForm::kAsIs ? "aes" : "no-aes";
}

// While alive, programs this process starts run in `form`.
class ReferenceAes {
public:
    explicit ReferenceAes(AesForm form) {
        const char* old = std::getenv("OPENSSL_ia32cap");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (form == AesForm::kMasked) {
            setenv("OPENSSL_ia32cap", kNoAesIa32cap, 1);
        } else {
            unsetenv("OPENSSL_ia32cap");
        }
    }
    ~ReferenceAes() {
        if (m_had) {
            setenv("OPENSSL_ia32cap", m_old.c_str(), 1);
        } else {
            unsetenv("OPENSSL_ia32cap");
        }
    }
    ReferenceAes(const ReferenceAes&) = delete;
    ReferenceAes& operator=(const ReferenceAes&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// fn() with the programs it starts in `form`: the references and the nginx
// peer, never our own programs.
template <typename Fn>
auto InForm(AesForm form, Fn fn) {
    ReferenceAes aes(form);
    return fn();
}

}  // namespace BenchSupport
