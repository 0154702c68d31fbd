// Backhaul credentials of the controller.
#include "core/file.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "mesh/mesh.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace taskd::mesh
{
namespace
{

// Draws thrown away in a row before the source counts as broken.
constexpr int kMaxRejections = 64;

// This fallback opens /dev/urandom again for each byte and reads exactly one byte, retrying on
// EINTR.
int urandom_byte(std::uint8_t &out) noexcept
{
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -1;
    ssize_t n;
    do {
        n = ::read(fd.get(), &out, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? 0 : -1;
}

} // namespace

int kernel_random_byte(std::uint8_t &out) noexcept
{
    ssize_t n;
    do {
        n = ::getrandom(&out, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return 0;
    // Only a missing getrandom call (ENOSYS) falls back to the device. Any other error fails the
    // draw.
    if (n < 0 && errno == ENOSYS) return urandom_byte(out);
    return -1;
}

bool random_text(std::string_view alphabet, std::span<char> out, RandomByte source) noexcept
{
    // An alphabet larger than 256 could not be indexed by one byte. An empty out has no room for
    // the NUL.
    if (out.empty() || alphabet.empty() || alphabet.size() > 256) return false;
    // The largest multiple of the alphabet's size that a byte can reach.
    const unsigned limit = 256u - 256u % static_cast<unsigned>(alphabet.size());
    for (std::size_t i = 0; i + 1 < out.size(); i++) {
        int rejected = 0;
        std::uint8_t byte = 0;
        do {
            // The source is asked before the counter is checked. A character whose first 64 draws
            // all fall at or above the limit fails on its 65th draw, whatever that draw yields.
            if (source(byte) != 0 || rejected++ == kMaxRejections) return false;
        } while (byte >= limit);
        out[i] = alphabet[byte % alphabet.size()];
    }
    out[out.size() - 1] = '\0';
    return true;
}

int set_up_backhaul_credentials(RandomByte source) noexcept
{
    char random_part[kSsidRandomChars + 1];
    char psk[kPassphraseChars + 1];
    // Both texts are drawn before any store write, so a failing source leaves the store unchanged.
    if (!random_text(kSsidAlphabet, random_part, source) ||
        !random_text(kPassphraseAlphabet, psk, source)) {
        TASKD_ERR("No random data for the backhaul credentials!");
        return -1;
    }
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
    // The SSID is the prefix followed by the 9 random characters, 20 characters in all.
    const std::size_t used = copy_text(ssid, kSsidPrefix);
    copy_text(std::span<char>(ssid).subspan(used), text_of(random_part));

    if (apmib_set(MIB_WLAN_SSID, ssid) != 1) {
        TASKD_ERR("Failed to set AP mib MIB_WLAN_SSID");
        return 0;
    }
    // The WSC passphrase is written only after the WPA one was accepted.
    if (apmib_set(MIB_WLAN_WPA_PSK, psk) != 1 || apmib_set(MIB_WLAN_WSC_PSK, psk) != 1) {
        TASKD_ERR("Failed to set AP mib MIB_WLAN_WPA_PSK");
        return 0;
    }
    (void)store::set_int(TASKD_MIB(WLAN_WSC_AUTH), 32);
    (void)store::set_int(TASKD_MIB(WLAN_WSC_ENC), 8);
    (void)store::set_int(TASKD_MIB(WLAN_WSC_CONFIGURED), 1);
    (void)store::set_int(TASKD_MIB(WLAN_WPA2_CIPHER_SUITE), 2);
    // Only a refused hidden-SSID write is logged. The results of the four writes above are
    // ignored.
    if (!store::set_int(TASKD_MIB(WLAN_HIDDEN_SSID), 1))
        TASKD_ERR("Failed to set AP mib MIB_WLAN_HIDDEN_SSID");
    return 0;
}

} // namespace taskd::mesh
