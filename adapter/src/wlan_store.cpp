// Wi-Fi settings in the configuration store, by interface name: the plain members, transmit
// power, SSID, on/off, WPS, access control, security and the backhaul credentials.
#include "wlan_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace wlan;

// These checks fix the byte layout of wlan_encryption_cfg: enable_1x at 2, a at 4, rs_port at 8,
// the RADIUS password from 10, c1 and c2 at 76 and 77, and key from 78 with its WEP part at its
// start. A field change that moves an offset stops the build.
static_assert(offsetof(wlan_encryption_cfg, enable_1x) == 2);
static_assert(offsetof(wlan_encryption_cfg, a) == 4);
static_assert(offsetof(wlan_encryption_cfg, rs_port) == 8);
static_assert(offsetof(wlan_encryption_cfg, rs_password) == 10);
static_assert(offsetof(wlan_encryption_cfg, c1) == 76);
static_assert(offsetof(wlan_encryption_cfg, c2) == 77);
static_assert(offsetof(wlan_encryption_cfg, key) + offsetof(decltype(wlan_encryption_cfg::key), wep) == 78);
static_assert(offsetof(wlan_encryption_cfg, key) + 5 == 83);
// The key and password arrays match the sizes of their store entries, so a store string read
// straight into them has exactly the entry's room.
static_assert(sizeof(wlan_encryption_cfg{}.key.wep.key128) == APMIB_SIZEOF_MIB_WLAN_WEP128_KEY1);
static_assert(sizeof(wlan_encryption_cfg{}.key.wep.key64) == APMIB_SIZEOF_MIB_WLAN_WEP64_KEY1);
static_assert(sizeof(wlan_encryption_cfg{}.rs_password) == APMIB_SIZEOF_MIB_WLAN_RS_PASSWORD);

namespace {

// SSID limit in characters: a longer SSID is refused on write and cut to this length on read.
constexpr int kMaxSsid = 32;

// vwlan 5 is the slot SetWlan_idx gives a "-vxd" name, the repeater client. Names that
// interface_of rejects are not repeaters.
bool is_repeater(const char *name)
{
    const auto itf = interface_of(name);
    return itf && itf->vwlan == 5;
}

// Gives -1 for a rejected name; callers ask only after is_repeater, so -1 never picks an entry.
int repeater_radio(const char *name)
{
    const auto itf = interface_of(name);
    return itf ? itf->radio : -1;
}

// The radio's repeater switch and SSID entries (radio 0: the first pair).
int repeater_enabled_entry(int radio)
{
    return radio == 0 ? MIB_REPEATER_ENABLED1 : MIB_REPEATER_ENABLED2;
}
int repeater_ssid_entry(int radio)
{
    return radio == 0 ? MIB_REPEATER_SSID1 : MIB_REPEATER_SSID2;
}

int set_text(const char *name, int entry, const char *text)
{
    return plat_wlan_mib_set(name, entry, text, PLAT_WLAN_KIND_STRING);
}

// A global entry written from an int.
int set_global_int(int entry, int value)
{
    // No interface name is involved: apmib_set gets the int's address, and its true result becomes
    // 0, false -1.
    return apmib_set(entry, &value) ? 0 : -1;
}

// Reads the key of a WEP setting: keys 1..4 of the size's kind.
int read_wep_key(const char *name, wlan_encryption_cfg *cfg, int size, int number)
{
    // The four keys of one size are taken as consecutive store entries, KEY1 + number for numbers
    // 0..3. Size 1 reads the 64-bit key and size 2 the 128-bit one into the record's key field;
    // any other size or number gives -1.
    if (number < 0 || number > 3)
        return -1;
    if (size == 1)
        return plat_wlan_mib_get(name, MIB_WLAN_WEP64_KEY1 + number, cfg->key.wep.key64,
                                 PLAT_WLAN_KIND_STRING);
    if (size == 2)
        return plat_wlan_mib_get(name, MIB_WLAN_WEP128_KEY1 + number, cfg->key.wep.key128,
                                 PLAT_WLAN_KIND_STRING);
    return -1;
}

} // namespace

extern "C" {

// Each getter and setter down to the guest access one passes a single store entry through get_int
// or set_int, which pick the store by interface name. Callers here treat any nonzero result as
// failure.
int plat_wlan_get_rf_band(const char *name, int *band)
{
    return get_int(name, MIB_WLAN_PHY_BAND_SELECT, band);
}
int plat_wlan_get_channel(const char *name, int *channel)
{
    return get_int(name, MIB_WLAN_CHANNEL, channel);
}
int plat_wlan_set_channel(const char *name, int channel)
{
    return set_int(name, MIB_WLAN_CHANNEL, channel);
}
int plat_wlan_get_channel_bandwidth(const char *name, int *bandwidth)
{
    return get_int(name, MIB_WLAN_CHANNEL_BONDING, bandwidth);
}
int plat_wlan_set_channel_bandwidth(const char *name, int bandwidth)
{
    return set_int(name, MIB_WLAN_CHANNEL_BONDING, bandwidth);
}
int plat_wlan_get_hidden_ssid(const char *name, int *hidden)
{
    return get_int(name, MIB_WLAN_HIDDEN_SSID, hidden);
}
int plat_wlan_set_hidden_ssid(const char *name, int hidden)
{
    return set_int(name, MIB_WLAN_HIDDEN_SSID, hidden);
}
int plat_wlan_get_hw_led_type(const char *name, int *type)
{
    return get_int(name, MIB_HW_LED_TYPE, type);
}
int plat_wlan_set_hw_led_type(const char *name, int type)
{
    return set_int(name, MIB_HW_LED_TYPE, type);
}
int plat_wlan_get_link_rssi_th(const char *name, int *threshold)
{
    return get_int(name, MIB_WLAN_LINK_RSSI_TH, threshold);
}
int plat_wlan_set_link_rssi_th(const char *name, int threshold)
{
    return set_int(name, MIB_WLAN_LINK_RSSI_TH, threshold);
}
int plat_wlan_get_link_sta_num(const char *name, int *count)
{
    return get_int(name, MIB_WLAN_STA_NUM, count);
}
int plat_wlan_set_link_sta_num(const char *name, int count)
{
    return set_int(name, MIB_WLAN_STA_NUM, count);
}
int plat_wlan_get_mode(const char *name, int *mode)
{
    return get_int(name, MIB_WLAN_ROLE, mode);
}
int plat_wlan_set_mode(const char *name, int mode)
{
    return set_int(name, MIB_WLAN_ROLE, mode);
}
int plat_wlan_get_coexist(const char *name, int *enabled)
{
    return get_int(name, MIB_WLAN_COEXIST_ENABLED, enabled);
}
int plat_wlan_set_coexist(const char *name, int enabled)
{
    if (set_int(name, MIB_WLAN_COEXIST_ENABLED, enabled) != 0) {
        // A null name is printed as "(null)", because passing null to %s is undefined.
        WLAN_PRINT("the %s set coexist fail!", name != nullptr ? name : "(null)");
        return -1;
    }
    return 0;
}
int plat_wlan_set_acl_mode(const char *name, int mode)
{
    return set_int(name, MIB_WLAN_ACL_MODE, mode);
}
int plat_wlan_set_guestaccess(const char *name, int restricted)
{
    return set_int(name, MIB_WLAN_ACCESS, restricted);
}

// A failed read still sets *percent to 100 and returns -1.
int plat_wlan_get_rfpower(const char *name, int *percent)
{
    if (percent == nullptr)
        return -1;
    int value = 100;
    if (get_int(name, MIB_WLAN_RFPOWER_SCALE, &value) != 0) {
        *percent = 100;
        return -1;
    }
    *percent = value;
    return 0;
}

int plat_wlan_set_rfpower(const char *name, int percent)
{
    if (percent < 1 || percent > 100) {
        WLAN_PRINT("[%s %d] invalid transmit power %d%%", __func__, __LINE__, percent);
        return -1;
    }
    // The percentage is stored as given, and a coarse level is derived from it: 100 gives 0,
    // 60..99 give 2 and 1..59 give 4, so 75 gives 2. The scale is written first, so a failed level
    // write leaves the new scale in place.
    const int level = percent == 100 ? 0 : percent >= 60 ? 2 : 4;
    if (set_int(name, MIB_WLAN_RFPOWER_SCALE, percent) != 0 ||
        set_int(name, MIB_WLAN_POWER_LEVEL, level) != 0)
        return -1;
    return 0;
}

int plat_wlan_get_ssid(const char *name, char *ssid)
{
    if (ssid == nullptr)
        return -1;
    // The stored SSID is read into a zeroed buffer of the entry's size and copied to ssid with
    // kMaxSsid as the limit.
    char value[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
    if (plat_wlan_mib_get(name, MIB_WLAN_SSID, value, PLAT_WLAN_KIND_STRING) != 0)
        return -1;
    kit::copy_text(std::span<char>{ssid, PLAT_WLAN_SSID_SIZE},
                   kit::text_of(std::span<const char>{value}), kMaxSsid);
    return 0;
}

int plat_wlan_set_ssid(const char *name, const char *ssid)
{
    if (ssid == nullptr || !interface_of(name))
        return -1;
    if (std::strlen(ssid) > kMaxSsid) {
        WLAN_PRINT("[%s %d] SSID longer than %d characters", __func__, __LINE__, kMaxSsid);
        return -1;
    }
    if (set_text(name, MIB_WLAN_SSID, ssid) != 0)
        return -1;
    // A repeater client's SSID also goes to its radio's repeater SSID entry. If that write fails,
    // the interface SSID has already changed and -1 is returned.
    if (is_repeater(name) && !apmib_set(repeater_ssid_entry(repeater_radio(name)), ssid)) {
        WLAN_PRINT("[%s][MIB_ID=%d] set error!", name, repeater_ssid_entry(repeater_radio(name)));
        return -1;
    }
    return 0;
}

// The store holds a disabled flag, so 0 means on. For the repeater client the radio's repeater
// switch replaces that answer entirely, and any nonzero switch value becomes 1.
int plat_wlan_get_wlan_enable(const char *name, int *enabled)
{
    if (enabled == nullptr)
        return -1;
    int disabled = 1;
    if (get_int(name, MIB_WLAN_WLAN_DISABLED, &disabled) != 0)
        return -1;
    int on = disabled == 0;
    if (is_repeater(name)) {
        // The repeater client is on when its radio's repeater switch is.
        const int entry = repeater_enabled_entry(repeater_radio(name));
        if (plat_link_get_apmib(entry, PLAT_WLAN_KIND_DWORD, &on) != 0) {
            WLAN_PRINT("[%s][MIB_ID=%d] get error!", name, entry);
            return -1;
        }
        on = on != 0;
    }
    *enabled = on;
    return 0;
}

int plat_wlan_set_wlan_enable(const char *name, int enabled)
{
    // Any nonzero enabled stores disabled as 0. A repeater client also sets its radio's global
    // repeater switch after its own flag, and a failure there leaves the flag written.
    if (set_int(name, MIB_WLAN_WLAN_DISABLED, enabled ? 0 : 1) != 0)
        return -1;
    if (is_repeater(name)) {
        const int entry = repeater_enabled_entry(repeater_radio(name));
        if (set_global_int(entry, enabled ? 1 : 0) != 0) {
            WLAN_PRINT("[%s][MIB_ID=%d] set error!", name, entry);
            return -1;
        }
    }
    return 0;
}

int plat_wlan_get_wps_enabled(const char *name, int *enabled)
{
    if (enabled == nullptr)
        return -1;
    int disabled = 1;
    // The store keeps a WPS disabled flag, so *enabled is 1 only when it reads 0.
    if (get_int(name, MIB_WLAN_WSC_DISABLE, &disabled) != 0)
        return -1;
    *enabled = disabled == 0;
    return 0;
}

int plat_wlan_set_wps_enabled(const char *name, int enabled)
{
    return set_int(name, MIB_WLAN_WSC_DISABLE, enabled ? 0 : 1);
}

int plat_wlan_delall_macfilter(void)
{
    // Uses the store's delete-all request for the ACL table with a zeroed row of the table's size;
    // no interface name is involved.
    unsigned char row[APMIB_SIZEOF_MIB_WLAN_ACL_TBL] = {};
    return apmib_set(APMIB_TBL_DELALL(MIB_WLAN_ACL_TBL_NUM), row) ? 0 : -1;
}

// ---------------------------------------------------------------------------- security

int plat_wlan_get_encryption(const char *name, wlan_encryption_cfg *cfg)
{
    // Fills cfg from the store by type: 0 stops with only the type set, 1 is WEP, and 2, 4 and 6
    // are the WPA kinds. With 802.1X on, the RADIUS address, port and password are read first. The
    // 4 bytes of a then hold the address, so the auth value is read only when 802.1X is off. Types
    // 3, 5, 7 and above return -1 after the RADIUS part.
    if (cfg == nullptr || !interface_of(name))
        return -1;
    std::memset(cfg, 0, sizeof *cfg);
    int type = 0;
    if (get_int(name, MIB_WLAN_ENCRYPT, &type) != 0)
        return -1;
    cfg->type = static_cast<std::uint8_t>(type);
    if (type == 0)
        return 0;
    int enable_1x = 0;
    if (get_int(name, MIB_WLAN_ENABLE_1X, &enable_1x) != 0)
        return -1;
    cfg->enable_1x = static_cast<std::uint8_t>(enable_1x);
    if (enable_1x == 1) {
        int port = 0;
        char password[APMIB_SIZEOF_MIB_WLAN_RS_PASSWORD] = {};
        if (plat_wlan_mib_get(name, MIB_WLAN_RS_IP, &cfg->a.rs_ip, 4) != 0 ||
            get_int(name, MIB_WLAN_RS_PORT, &port) != 0 ||
            plat_wlan_mib_get(name, MIB_WLAN_RS_PASSWORD, password, PLAT_WLAN_KIND_STRING) != 0)
            return -1;
        cfg->rs_port = static_cast<std::uint16_t>(port);
        kit::copy_text(cfg->rs_password, kit::text_of(std::span<const char>{password}));
    }
    if (type == 3 || type == 5 || type >= 7 || type < 0)
        return -1;
    int value = 0;
    if (type == 1) {
        if (enable_1x != 1) {
            if (get_int(name, MIB_WLAN_AUTH_TYPE, &value) != 0)
                return -1;
            cfg->a.auth = static_cast<std::uint8_t>(value);
        }
        // c1 and c2 carry the WEP size and key type here, and the WPA ciphers otherwise. The
        // stored default key number picks which of the four keys is read; a number outside 0..3 or
        // a size other than 1 or 2 makes the read -1 with the other fields already filled.
        int size = 0, key_type = 0, number = 0;
        if (get_int(name, MIB_WLAN_WEP, &size) != 0 ||
            get_int(name, MIB_WLAN_WEP_KEY_TYPE, &key_type) != 0 ||
            get_int(name, MIB_WLAN_WEP_DEFAULT_KEY, &number) != 0)
            return -1;
        cfg->c1.wep_size = static_cast<std::uint8_t>(size);
        cfg->c2.wep_key_type = static_cast<std::uint8_t>(key_type);
        return read_wep_key(name, cfg, size, number);
    }
    // WPA (2), WPA2 (4), WPA/WPA2 (6).
    if (enable_1x != 1) {
        if (get_int(name, MIB_WLAN_WPA_AUTH, &value) != 0)
            return -1;
        cfg->a.auth = static_cast<std::uint8_t>(value);
    }
    // Type 6 reads both ciphers, type 2 only the WPA one into c1, and type 4 only the WPA2 one
    // into c2.
    if (type == 2 || type == 6) {
        if (get_int(name, MIB_WLAN_WPA_CIPHER_SUITE, &value) != 0)
            return -1;
        cfg->c1.wpa_cipher = static_cast<std::uint8_t>(value);
    }
    if (type == 4 || type == 6) {
        if (get_int(name, MIB_WLAN_WPA2_CIPHER_SUITE, &value) != 0)
            return -1;
        cfg->c2.wpa2_cipher = static_cast<std::uint8_t>(value);
    }
    if (get_int(name, MIB_WLAN_PSK_FORMAT, &value) != 0)
        return -1;
    cfg->key.wpa.psk_format = static_cast<std::uint8_t>(value);
    char psk[APMIB_SIZEOF_MIB_WLAN_WPA_PSK] = {};
    if (plat_wlan_mib_get(name, MIB_WLAN_WPA_PSK, psk, PLAT_WLAN_KIND_STRING) != 0)
        return -1;
    const std::string_view key = kit::text_of(std::span<const char>{psk});
    // cfg was zeroed, so a shorter PSK ends in a zero byte; one as long as the field has none,
    // which is why the setter copies it through a buffer one byte larger.
    std::memcpy(cfg->key.wpa.psk, key.data(), std::min(key.size(), sizeof cfg->key.wpa.psk));
    return 0;
}

// The WEP size is checked before the encryption type is written. Type 0 stops there and leaves the
// rest of the stored setting as it was. Later writes can fail after earlier ones have landed, and
// nothing is undone. Types other than 1, 2, 4 and 6 get only the type, 802.1X and RADIUS entries.
int plat_wlan_set_encryption(const char *name, wlan_encryption_cfg cfg)
{
    if (!interface_of(name))
        return -1;
    // A WEP key of no known size is refused before anything is written.
    if (cfg.type == 1 && cfg.c1.wep_size != 1 && cfg.c1.wep_size != 2)
        return -1;
    if (set_int(name, MIB_WLAN_ENCRYPT, cfg.type) != 0)
        return -1;
    if (cfg.type == 0)
        return 0;
    if (set_int(name, MIB_WLAN_ENABLE_1X, cfg.enable_1x) != 0)
        return -1;
    if (cfg.enable_1x) {
        // The record's texts are taken up to their field's end, never past it.
        char password[sizeof cfg.rs_password + 1] = {};
        kit::copy_text(password, kit::text_of(std::span<const char>{cfg.rs_password}));
        if (plat_wlan_mib_set(name, MIB_WLAN_RS_IP, &cfg.a.rs_ip, 4) != 0 ||
            set_int(name, MIB_WLAN_RS_PORT, cfg.rs_port) != 0 ||
            set_text(name, MIB_WLAN_RS_PASSWORD, password) != 0)
            return -1;
    }
    // WEP always becomes default key 0, and only KEY1 of the given size is written. The auth type
    // is stored only without 802.1X, since a then carries the RADIUS address.
    if (cfg.type == 1) {
        if (!cfg.enable_1x && set_int(name, MIB_WLAN_AUTH_TYPE, cfg.a.auth) != 0)
            return -1;
        if (set_int(name, MIB_WLAN_WEP, cfg.c1.wep_size) != 0 ||
            set_int(name, MIB_WLAN_WEP_KEY_TYPE, cfg.c2.wep_key_type) != 0 ||
            set_int(name, MIB_WLAN_WEP_DEFAULT_KEY, 0) != 0)
            return -1;
        if (cfg.c1.wep_size == 1)
            return plat_wlan_mib_set(name, MIB_WLAN_WEP64_KEY1, cfg.key.wep.key64,
                                     PLAT_WLAN_KIND_STRING);
        return plat_wlan_mib_set(name, MIB_WLAN_WEP128_KEY1, cfg.key.wep.key128,
                                 PLAT_WLAN_KIND_STRING);
    }
    if (cfg.type == 2 || cfg.type == 4 || cfg.type == 6) {
        // The WPA cipher is written for all three WPA types, the WPA2 cipher only for 4 and 6.
        if (set_int(name, MIB_WLAN_WPA_CIPHER_SUITE, cfg.c1.wpa_cipher) != 0)
            return -1;
        if ((cfg.type == 4 || cfg.type == 6) &&
            set_int(name, MIB_WLAN_WPA2_CIPHER_SUITE, cfg.c2.wpa2_cipher) != 0)
            return -1;
        char psk[sizeof cfg.key.wpa.psk + 1] = {};
        kit::copy_text(psk, kit::text_of(std::span<const char>{cfg.key.wpa.psk}));
        if (set_int(name, MIB_WLAN_PSK_FORMAT, cfg.key.wpa.psk_format) != 0 ||
            set_text(name, MIB_WLAN_WPA_PSK, psk) != 0)
            return -1;
    }
    return 0;
}

int plat_wlan_set_encryption_none(const char *name)
{
    // A zeroed record has type 0, so only the type entry is written.
    wlan_encryption_cfg cfg{};
    return plat_wlan_set_encryption(name, cfg);
}

int plat_wlan_set_encryption_wep(const char *name, const wlan_wep_cfg *wep)
{
    if (wep == nullptr || !interface_of(name))
        return -1;
    // The key length must match the size: size 1 needs 5 bytes and size 2 needs 13. Any other size
    // gives 0 and is refused, along with an auth type above 2 without 802.1X or a key type above
    // 1.
    const std::size_t key_len = wep->size == 1 ? 5 : wep->size == 2 ? 13 : 0;
    if ((!wep->enable_1x && wep->auth_type > 2) || key_len == 0 || wep->key_type > 1 ||
        wep->key_len != key_len) {
        WLAN_PRINT("[%s %d] invalid WEP setting", __func__, __LINE__);
        return -1;
    }
    wlan_encryption_cfg cfg{};
    cfg.type = 1;
    cfg.enable_1x = wep->enable_1x ? 1 : 0;
    if (cfg.enable_1x) {
        // The RADIUS server stays as stored.
        int port = 0;
        char password[APMIB_SIZEOF_MIB_WLAN_RS_PASSWORD] = {};
        if (plat_wlan_mib_get(name, MIB_WLAN_RS_IP, &cfg.a.rs_ip, 4) != 0 ||
            get_int(name, MIB_WLAN_RS_PORT, &port) != 0 ||
            plat_wlan_mib_get(name, MIB_WLAN_RS_PASSWORD, password, PLAT_WLAN_KIND_STRING) != 0)
            return -1;
        cfg.rs_port = static_cast<std::uint16_t>(port);
        kit::copy_text(cfg.rs_password, kit::text_of(std::span<const char>{password}));
    } else {
        cfg.a.auth = wep->auth_type;
    }
    cfg.c1.wep_size = wep->size;
    cfg.c2.wep_key_type = wep->key_type;
    // Only key_len bytes are copied into the field of the chosen size; the rest stays zero from
    // the cleared record.
    std::memcpy(wep->size == 1 ? cfg.key.wep.key64 : cfg.key.wep.key128, wep->key, key_len);
    if (set_int(name, MIB_WLAN_WEP_DEFAULT_KEY, 0) != 0)
        return -1;
    return plat_wlan_set_encryption(name, cfg);
}

// -------------------------------------------------------------------------- backhaul

int plat_system_set_up_backhaul_credentials(void)
{
    // The static_assert pins both alphabets' lengths to the 62 and 83 used as moduli below, so
    // changing a string's length without changing its modulus stops the build.
    static constexpr char kSsidChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
    static constexpr char kKeyChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890~!@#0^&*()_+{}[]:;..?";
    static_assert(sizeof kSsidChars - 1 == 62 && sizeof kKeyChars - 1 == 83);

    // The seed mixes 50 random bytes: each is added, and at indexes 0, 5, ..., 45 the sum is
    // multiplied by 10, with unsigned wraparound. If the device cannot be opened or read in full,
    // the time plus one rand() value is used.
    unsigned seed = 0;
    bool seeded = false;
    if (kit::File random = kit::open_file("/dev/urandom", "r")) {
        unsigned char bytes[50];
        if (std::fread(bytes, 1, sizeof bytes, random.get()) == sizeof bytes) {
            for (std::size_t i = 0; i < sizeof bytes; ++i) {
                seed += bytes[i];
                if (i % 5 == 0)
                    seed *= 10;
            }
            seeded = true;
        }
    }
    if (!seeded)
        seed = static_cast<unsigned>(std::time(nullptr)) + static_cast<unsigned>(std::rand());
    std::srand(seed);

    // The 11-character prefix fills indexes 0..10, nine random characters fill 11..19, and index
    // 20 keeps the terminating zero, giving a 20-character SSID; the key below likewise has 30
    // characters and a zero at 30.
    char ssid[21] = "EasyMeshBH-";
    for (std::size_t i = 11; i < 20; ++i)
        ssid[i] = kSsidChars[std::rand() % 62];
    char key[31] = {};
    for (std::size_t i = 0; i < 30; ++i)
        key[i] = kKeyChars[std::rand() % 83];

    // These writes name no interface, so they go to whatever the store's current selection is
    // rather than through the name-based setters.
    if (!apmib_set(MIB_WLAN_SSID, ssid)) {
        std::printf("[Error] : Failed to set AP mib MIB_WLAN_SSID\n");
        return -1;
    }
    // The same key is stored as both the WPA and the WPS passphrase. A failure of either returns
    // -1, and earlier writes stay.
    if (!apmib_set(MIB_WLAN_WPA_PSK, key) || !apmib_set(MIB_WLAN_WSC_PSK, key)) {
        std::printf("[Error] : Failed to set AP mib MIB_WLAN_WPA_PSK\n");
        return -1;
    }
    // The WPS, cipher and hidden-SSID entries are written in order, and the first failure stops
    // the rest. The same message is printed whichever of them failed.
    if (set_global_int(MIB_WLAN_WSC_AUTH, 32) != 0 || set_global_int(MIB_WLAN_WSC_ENC, 8) != 0 ||
        set_global_int(MIB_WLAN_WSC_CONFIGURED, 1) != 0 ||
        set_global_int(MIB_WLAN_WPA2_CIPHER_SUITE, 2) != 0 ||
        set_global_int(MIB_WLAN_HIDDEN_SSID, 1) != 0) {
        std::printf("[Error] : Failed to set AP mib MIB_WLAN_HIDDEN_SSID\n");
        return -1;
    }
    std::printf("backhaul SSID %s and key set up\n", ssid);
    return 0;
}

} // extern "C"
