// Test helper: trusts a certificate (DER file) as a root for the current user of this Wine
// prefix only, the way the end-to-end tests trust their throwaway test CA.
//   trust_ca.exe <ca.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (der.empty()) return 3;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        std::printf("CertOpenStore failed %lu\n", GetLastError());
        return 4;
    }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!ok) {
        std::printf("CertAddEncodedCertificateToStore failed %lu\n", error);
        return 5;
    }
    std::printf("trusted\n");
    return 0;
}
