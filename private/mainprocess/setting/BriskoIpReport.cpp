// The report of the device's IP addresses (key 1155): the cloud's list is
// kept as the last reported one, and after each pull the product's current
// list goes up when it differs from it byte for byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setting/BriskoAudioServiceKeys.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_records.h"

static_assert(sizeof(cc_net_list) == kInfoNetInfoSize, "the device record keeps one network list");

namespace {

using Internal::Json::Value;

constexpr BriskoConfigKeyId kIpReportKey = 1155;
constexpr int kIpReportFeature = 639;
constexpr int kIpReportNetworkOp = 12;

// A text cut to its field, NUL-terminated.
template <size_t N>
void IpReportCopy(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A field's text up to its first NUL, never past the field.
template <size_t N>
std::string IpReportText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

int IpReportCount(const cc_net_list& list) {
    if (list.count < 0) return 0;
    return list.count > CC_NET_LIST_MAX ? CC_NET_LIST_MAX : list.count;
}

}  // namespace

int LoadBriskoIpaddrInfo(const CCustomerConfig::Links&, const Value& entity, int) {
    const Value* netinfo = JsonFind(BriskoEntityValue(entity, kIpReportKey), "netinfo");
    if (!netinfo || !netinfo->isArray()) return 0;
    cc_net_list list{};
    int count = 0;
    for (Internal::Json::ArrayIndex i = 0; i < netinfo->size() && count < CC_NET_LIST_MAX; ++i) {
        const Value& item = (*netinfo)[i];
        cc_net_entry& entry = list.entries[count++];
        IpReportCopy(entry.ip4, GetJsonString(item, "ip4"));
        IpReportCopy(entry.ip6, GetJsonString(item, "ip6"));
        IpReportCopy(entry.iface, GetJsonString(item, "interface"));
        int type = -1;
        entry.type = BriskoIntMember(item, "type", &type) ? type : -1;
    }
    list.count = count;
    SDK_LOG(3, "set net list,count:%d\n", count);
    info_set_net_info(&list);
    return 0;
}

int ReportIpaddrInfo(const CCustomerConfig::Links& links, const void* currentList) {
    cc_net_list current{};
    std::memcpy(&current, currentList, sizeof current);
    cc_net_list last{};
    info_get_net_info(&last);
    SDK_LOG(3, "ip list count, old:%d, new:%d\n", last.count, current.count);
    if (std::memcmp(&last, &current, sizeof current) == 0) {
        SDK_LOG(3, "ip info same as server\n");
        return 0;
    }
    Value list(Internal::Json::arrayValue);
    bool addressed = false;
    const int count = IpReportCount(current);
    for (int i = 0; i < count; ++i) {
        const cc_net_entry& entry = current.entries[i];
        Value item(Internal::Json::objectValue);
        const std::string ip4 = IpReportText(entry.ip4);
        const std::string ip6 = IpReportText(entry.ip6);
        const std::string iface = IpReportText(entry.iface);
        if (!ip4.empty()) item["ip4"] = ip4;
        if (!ip6.empty()) item["ip6"] = ip6;
        if (!iface.empty()) item["interface"] = iface;
        item["type"] = entry.type;
        addressed = addressed || !ip4.empty() || !ip6.empty();
        list.append(item);
    }
    int ret = 0;
    if (addressed) {
        Value report(Internal::Json::objectValue);
        report["netinfo"] = list;
        SDK_LOG(3, "report net info, count:%d\n", count);
        ret = UploadBriskoKey(links, kIpReportKey, JsonToString(report).c_str());
    } else {
        SDK_LOG(3, "no need report\n");
    }
    // A failed upload keeps the old list, so the next pull reports again.
    if (ret == 0) info_set_net_info(&current);
    return 0;
}

int CheckReportIpaddrInfo(const CCustomerConfig::Links& links) {
    if (!info_check_device_feature(kIpReportFeature)) {
        SDK_LOG(3, "not support report ip\n");
        return -1;
    }
    cc_net_list current{};
    const int ret = device_network_call(kIpReportNetworkOp, &current);
    if (ret != 0 || current.count <= 0) {
        SDK_LOG(8, "get net list err,ret:%d, count:%d\n", ret, current.count);
        return 0;
    }
    // A count past the record would make the stored list lie.
    if (current.count > CC_NET_LIST_MAX) current.count = CC_NET_LIST_MAX;
    return ReportIpaddrInfo(links, &current);
}
