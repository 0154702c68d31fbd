// System operations of the device as a whole: reboot, factory reset, device description,
// version texts, telnet and the (inert) uploads.
#include "system/system_ops.h"

#include "core/file.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mgmtd_ubus.h"
#include "core/mib.h"
#include "core/probe.h"
#include "core/text.h"

#include <apmib.h>
#include <json-c/json.h>
#include <libkit.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Product description read by pltfm_system_devinfo_get: the PRODUCT_INFO object supplies the
// model, versions, language and the fallback device model, the multiLanguage array supplies the
// languages, and FEATURESUPPORT is handed to the caller as text.
constexpr const char *kProductFile = "/etc/product.json";
// Intermediate file holding the second /proc/version line split at '#': its first line is the part
// after '#', its second line the part before it.
constexpr const char *kTmpSubversion = "/tmp/tmp_subversion";
// Ends up with three lines, read in this order by read_versions: major version, build, and the
// "date time" words of /etc/version.
constexpr const char *kSubversion = "/tmp/subversion";

// Drops the reference held by JsonDoc, so the parsed product document is released on every return
// path of pltfm_system_devinfo_get, the error paths included.
struct JsonPut {
    void operator()(json_object *obj) const noexcept { json_object_put(obj); }
};
using JsonDoc = std::unique_ptr<json_object, JsonPut>;

// Deleter for text from strdup; a string held by OwnedText and then released to a caller must be
// freed by that caller with free().
struct FreeText {
    void operator()(char *p) const noexcept { std::free(p); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

// A member of a JSON object that is a string; NULL when absent or of another type.
const char *json_string_member(json_object *obj, const char *key)
{
    json_object *value = nullptr;
    if (obj == nullptr || !json_object_object_get_ex(obj, key, &value) ||
        !json_object_is_type(value, json_type_string))
        return nullptr;
    return json_object_get_string(value);
}

// Copies the string member `key` of `obj` into `field`; logs `missing` when it is absent.
template <std::size_t N>
bool take_member(json_object *obj, const char *key, char (&field)[N], const char *missing)
{
    const char *text = json_string_member(obj, key);
    if (text == nullptr) {
        MGMTD_ERR("%s", missing);
        return false;
    }
    // Because the field is passed as an array reference, its size N travels with it to copy_text.
    mgmtd::copy_text(field, text);
    return true;
}

// Writes the six bytes as colon-separated hex pairs; 17 characters plus the terminator fit in the
// 20-byte buffer.
void mac_text(const unsigned char mac[6], char (&out)[20])
{
    ufc_mac2string(mac, out, sizeof out, UFC_MAC_COLON, 0);
}

// 0 missing, -1 empty, 1 otherwise.
int isFileExistOrEmpty(const char *file_name)
{
    if (file_name == nullptr) {
        MGMTD_ERR("file_name is NULL");
        return 0;
    }
    mgmtd::File f = mgmtd::open_file(file_name, "r");
    if (!f)
        return 0;
    // Reads a single character: EOF at once counts as empty (-1) and any byte as present (1); a
    // read error also gives EOF and so also reads as empty.
    return std::fgetc(f.get()) == EOF ? -1 : 1;
}

// The version texts from /proc/version and /etc/version, through the files the platform's
// scripts also read.
int read_versions(int32_t *err_code, subversion_info &info)
{
    // The kernel's second banner line is "<image>_<major>_...#<build>_<date>"; /etc/version's
    // first line carries the build date and time as its fourth and fifth words.
    ufc_do_system("awk -F# -v OFS=\"\\n\" '(NR == 2){print $2,$1}' /proc/version > %s",
                  kTmpSubversion);
    // Only a file with content passes, because the next two awk runs read both of its lines.
    if (isFileExistOrEmpty(kTmpSubversion) != 1) {
        MGMTD_ERR("AWK fail");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    ufc_do_system("awk -F_ -v OFS=\"\\n\" '(NR == 2){print $2}' %s > %s", kTmpSubversion,
                  kSubversion);
    ufc_do_system("awk -F_ -v OFS=\"\\n\" '(NR == 1){print $1}' %s >> %s", kTmpSubversion,
                  kSubversion);
    ufc_do_system("cat /etc/version | head -n 1 | awk '{print $4,$5}' >> %s", kSubversion);
    // Unlike the check above, an empty file passes here; the three lines then stay empty and empty
    // versions are returned with success.
    if (isFileExistOrEmpty(kSubversion) == 0) {
        MGMTD_ERR("AWK fail");
        *err_code = MGMTD_ERR_WRITE;
        return -1;
    }
    mgmtd::File f = mgmtd::open_file(kSubversion, "r");
    if (!f) {
        MGMTD_ERR("%s open fail", kSubversion);
        return -1;
    }
    // Three zeroed lines of up to 31 characters each; lines the file lacks stay empty strings. A
    // longer line is split by fgets, and its rest is taken as the next line.
    std::array<std::array<char, 32>, 3> lines{};
    for (auto &line : lines) {
        if (std::fgets(line.data(), static_cast<int>(line.size()), f.get()) == nullptr)
            break;
        // Cuts at the first newline; a line without one, which is the last line or a truncated
        // one, is left as read.
        line[std::strcspn(line.data(), "\n")] = '\0';
    }
    mgmtd::copy_text(info.major_version, lines[0].data());
    mgmtd::copy_text(info.compile_version, lines[1].data());
    // Keeps only the characters other than '-', ' ' and ':' from the "date time" line, so "12-34
    // 56:78" becomes "12345678". n + 1 < 32 caps the result at 31 characters and keeps the
    // terminator.
    char date[32] = {};
    std::size_t n = 0;
    for (char c : mgmtd::text_of(lines[2]))
        if (c != '-' && c != ' ' && c != ':' && n + 1 < sizeof date)
            date[n++] = c;
    mgmtd::copy_text(info.sub_version, date);
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

} // namespace

extern "C" {

// Timer callback run by mgmtd_set_timer; it returns at once for a null timeout. Otherwise it logs,
// waits one second and calls plat_reboot, and only a non-zero result is logged.
void reboot_system_timer(struct uloop_timeout *timeout)
{
    if (timeout == nullptr)
        return;
    mgmtd::TimerBlock block = mgmtd::adopt_timer(timeout);
    MGMTD_INFO("System reboot!");
    ::sleep(1);
    if (plat_reboot() != 0)
        MGMTD_ERR("System reboot failed!");
}

// Flushes the file systems, then schedules the reboot 1000 ms later, so this call returns
// mgmtd_set_timer's result before the reboot takes place.
int pltfm_system_reboot(void)
{
    ::sync();
    return mgmtd_set_timer(reboot_system_timer, 1000, nullptr);
}

// lan_ip must hold 16 bytes. The order is to write the defaults, reload the in-memory store,
// commit, read the restored LAN address, and then reboot after 2000 ms. Any failed step returns -1
// before the reboot is scheduled.
int pltfm_system_restore_default(char lan_ip[16])
{
    if (lan_ip == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    if (!apmib_updateDef()) {
        MGMTD_ERR("Restore the factory defaults failed!");
        return -1;
    }
    apmib_reinit();
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit the factory defaults failed!");
        return -1;
    }
    in_addr addr{};
    char text[INET_ADDRSTRLEN] = {};
    if (!apmib_get(MIB_LAN_IP_ADDR, &addr) || inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) {
        MGMTD_ERR("Get lan ip fail!");
        return -1;
    }
    mgmtd::copy_text({lan_ip, 16}, text, 15);
    return mgmtd_set_timer(reboot_system_timer, 2000, nullptr);
}

// On success *feature_json is a heap string that the caller frees with free(). On any failure it
// stays NULL, while info may already be partly filled.
int pltfm_system_devinfo_get(devinfo *info, char **feature_json)
{
    if (info == nullptr || feature_json == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    *feature_json = nullptr;

    JsonDoc doc(json_object_from_file(kProductFile));
    if (!doc) {
        MGMTD_ERR("Load product.json fail!");
        return -1;
    }
    json_object *product = nullptr;
    if (!json_object_object_get_ex(doc.get(), "PRODUCT_INFO", &product) ||
        !json_object_is_type(product, json_type_object)) {
        MGMTD_ERR("Not found PRODUCT_INFO key!");
        return -1;
    }
    // The checks short-circuit: the first missing member is logged, the ones after it are not
    // read, and -1 is returned.
    if (!take_member(product, "MODELNAME", info->model_name, "Not found model name!") ||
        !take_member(product, "SOFTWARE_VERSION", info->software_version,
                     "Not found software version!") ||
        !take_member(product, "HARDWARE_VERSION", info->hardware_version,
                     "Not found hardware version!") ||
        !take_member(product, "LANGUAGE", info->language, "Not found language!"))
        return -1;

    // Optional: without the array only a warning is logged, and multi_language stays as the caller
    // passed it.
    json_object *languages = nullptr;
    if (!json_object_object_get_ex(doc.get(), "multiLanguage", &languages) ||
        !json_object_is_type(languages, json_type_array)) {
        MGMTD_WARN("Not found multiLanguage!");
    } else {
        // At most DEVINFO_LANGUAGES entries are taken; an entry that is not a string is skipped,
        // and its slot keeps its old content.
        const std::size_t n =
            std::min<std::size_t>(json_object_array_length(languages), DEVINFO_LANGUAGES);
        for (std::size_t i = 0; i < n; i++) {
            json_object *item = json_object_array_get_idx(languages, i);
            if (json_object_is_type(item, json_type_string))
                mgmtd::copy_text(info->multi_language[i], json_object_get_string(item));
        }
    }

    json_object *features = nullptr;
    if (!json_object_object_get_ex(doc.get(), "FEATURESUPPORT", &features)) {
        MGMTD_ERR("featuresSupport object can not be found!");
        return -1;
    }
    // The serialised text belongs to the document and is freed with doc on return, so it is
    // duplicated into memory that can outlive it.
    const char *serialised = json_object_to_json_string_ext(features, JSON_C_TO_STRING_PLAIN);
    OwnedText feature_text(serialised != nullptr ? strdup(serialised) : nullptr);
    if (!feature_text) {
        MGMTD_ERR("featureSupport to json string fail!");
        return -1;
    }

    const long uptime = ufc_get_systime();
    // Uptimes above INT32_MAX are clamped to INT32_MAX instead of wrapping when narrowed to
    // int32_t.
    info->uptime = uptime > INT32_MAX ? INT32_MAX : static_cast<int32_t>(uptime);

    char serial[APMIB_SIZEOF_MIB_HW_SERIAL_NUM] = {};
    if (!apmib_get(MIB_HW_SERIAL_NUM, serial)) {
        MGMTD_ERR("Serial_Num Get Error!");
        return -1;
    }
    mgmtd::copy_text(info->serial_number, mgmtd::text_of(serial));
    int value = 0;
    if (!mgmtd::mib_get_int(MIB_IS_FIRST_LOGIN, value)) {
        MGMTD_ERR("First_Login Get Error!");
        return -1;
    }
    // First login is true only for the value 1, while web_done below is true for any non-zero
    // value.
    info->is_first_login = value == 1;
    // Fails without a log message of its own.
    if (!mgmtd::mib_get_int(MIB_MAP_CONTROLLER, value))
        return -1;
    info->mesh_role = value;
    if (!mgmtd::mib_get_int(MIB_GUIDE_WEB_DONE, value)) {
        MGMTD_ERR("guide web done get error!");
        return -1;
    }
    info->web_done = value != 0;

    unsigned char wan_mac[APMIB_SIZEOF_MIB_HW_WAN_MAC_ADDR] = {};
    unsigned char lan_mac[APMIB_SIZEOF_MIB_HW_LAN_MAC_ADDR] = {};
    if (!apmib_get(MIB_HW_WAN_MAC_ADDR, wan_mac) || !apmib_get(MIB_HW_LAN_MAC_ADDR, lan_mac)) {
        MGMTD_ERR("Lan or Wan macaddr Get Error!");
        return -1;
    }
    mac_text(wan_mac, info->wan_mac);
    mac_text(lan_mac, info->lan_mac);

    char model[APMIB_SIZEOF_MIB_DEVICE_MODEL] = {};
    // The model in the store wins; an empty or unreadable value falls back to DEVICEMODEL in
    // product.json, and only when both are missing does the call fail.
    if (apmib_get(MIB_DEVICE_MODEL, model) && !mgmtd::text_of(model).empty()) {
        mgmtd::copy_text(info->device_model, mgmtd::text_of(model));
    } else if (!take_member(product, "DEVICEMODEL", info->device_model,
                            "Not found device model!")) {
        return -1;
    }

    *feature_json = feature_text.release();
    return 0;
}

// The versions are read once per process and then served from the static cache.
int pltfm_system_subversion_get(int32_t *err_code, subversion_info *info)
{
    if (err_code == nullptr || info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    // The texts come from the running kernel and the firmware: they stay as they are until
    // the next boot, so the commands run only until they have once succeeded.
    static std::optional<subversion_info> known;
    // A failed read leaves known empty, so the next call runs the commands again; err_code then
    // carries read_versions' code.
    if (!known) {
        subversion_info read{};
        if (read_versions(err_code, read) != 0)
            return -1;
        known = read;
    }
    *info = *known;
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

// telnetd is killed in every case, so enable 0 only stops it and enable non-zero restarts it on
// port 9235.
int pltfm_system_telnet_set(uint8_t enable)
{
    ufc_do_system("killall telnetd");
    if (enable && run_program("/bin/telnetd", 2, 0, "-p", "9235") != 0) {
        MGMTD_ERR("Start telnetd failed!");
        return -1;
    }
    return 0;
}

// Ignores the upload description and reports success with MGMTD_ERR_NONE.
int pltfm_system_upload_cfg(int32_t *err_code, upload_info *)
{
    if (err_code == nullptr)
        return -1;
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

// Like pltfm_system_upload_cfg: the description is ignored and success is reported.
int pltfm_system_upload_fw(int32_t *err_code, upload_info *)
{
    if (err_code == nullptr)
        return -1;
    *err_code = MGMTD_ERR_NONE;
    return 0;
}

} // extern "C"
