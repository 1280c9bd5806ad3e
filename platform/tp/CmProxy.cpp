#include "tp/CmProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "tp/CmInetAddr.h"

namespace {

struct ProxyEntry {
    std::string scheme;    // empty: any scheme
    std::string hostPort;  // "host:port"
};

struct ProxyList {
    std::vector<ProxyEntry> proxies;
    std::vector<std::string> bypass;
    bool Empty() const { return proxies.empty() && bypass.empty(); }
};

struct Credentials {
    std::string user;
    std::string password;
};

struct ProxyStore {
    std::mutex mutex;
    ProxyList application;
    ProxyList environment;
    std::map<std::string, Credentials> credentials;  // key "host:port", host lower-case
    CmProxyNotificationFn callback = nullptr;
    bool askApplication = true;
};

ProxyStore& Store()
{
    static ProxyStore store;
    return store;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::vector<std::string_view> SplitTokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of(";, \t\r\n", pos);
        const std::string_view token = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (!token.empty()) tokens.push_back(token);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return tokens;
}

// Splits "host:port" / "[v6]:port" / "host"; the host comes back without brackets, lower-case.
bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port, bool portRequired)
{
    port = 0;
    std::string_view hostPart = text;
    std::string_view portPart;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        hostPart = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            portPart = after.substr(1);
        }
    } else {
        const size_t colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            if (text.find(':') != colon) return false;  // a bare IPv6 address needs brackets
            hostPart = text.substr(0, colon);
            portPart = text.substr(colon + 1);
        }
    }
    if (hostPart.empty() || hostPart.size() > 253) return false;
    host = Lower(hostPart);
    if (portPart.empty()) return !portRequired;
    if (portPart.size() > 5) return false;
    unsigned value = 0;
    for (char c : portPart) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

std::string JoinHostPort(const std::string& host, uint16_t port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseProxyEntry(std::string_view token, ProxyEntry& entry)
{
    std::string scheme;
    const size_t eq = token.find('=');
    if (eq != std::string_view::npos) {
        scheme = Lower(token.substr(0, eq));
        token = token.substr(eq + 1);
        if (scheme.empty()) return false;
    }
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(token, host, port, true)) return false;
    entry.scheme = std::move(scheme);
    entry.hostPort = JoinHostPort(host, port);
    return true;
}

// A proxy URL as the environment holds it: "http://user:pass@host:port/". Credentials found in it
// are stored for that proxy.
bool ParseEnvironmentProxy(std::string_view value, ProxyEntry& entry, std::string& user, std::string& password)
{
    const size_t sep = value.find("://");
    if (sep != std::string_view::npos) value = value.substr(sep + 3);
    value = value.substr(0, value.find('/'));
    const size_t at = value.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = value.substr(0, at);
        const size_t colon = info.find(':');
        user = std::string(info.substr(0, colon));
        password = colon == std::string_view::npos ? std::string() : std::string(info.substr(colon + 1));
        value = value.substr(at + 1);
    }
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(value, host, port, false)) return false;
    entry.hostPort = JoinHostPort(host, port == 0 ? 1080 : port);  // 1080: the customary proxy port
    return true;
}

const char* GetEnvAnyCase(const char* lower, const char* upper)
{
    const char* v = std::getenv(lower);
    if (v == nullptr || v[0] == '\0') v = std::getenv(upper);
    return (v == nullptr || v[0] == '\0') ? nullptr : v;
}

void LoadEnvironment(ProxyStore& store)
{
    store.environment = ProxyList();
    const struct {
        const char* lower;
        const char* upper;
        const char* scheme;
    } kVars[] = {{"https_proxy", "HTTPS_PROXY", "https"}, {"http_proxy", "HTTP_PROXY", "http"},
                 {"all_proxy", "ALL_PROXY", ""}};
    for (const auto& var : kVars) {
        const char* value = GetEnvAnyCase(var.lower, var.upper);
        ProxyEntry entry;
        std::string user, password;
        if (value == nullptr || !ParseEnvironmentProxy(value, entry, user, password)) continue;
        entry.scheme = var.scheme;
        if (!user.empty()) store.credentials[entry.hostPort] = Credentials{user, password};
        store.environment.proxies.push_back(std::move(entry));
    }
    if (const char* noProxy = GetEnvAnyCase("no_proxy", "NO_PROXY")) {
        for (std::string_view token : SplitTokens(noProxy)) store.environment.bypass.push_back(Lower(token));
    }
}

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    CCmInetAddr addr;
    return addr.Set(host.c_str(), 0) == CM_OK && addr.IsLoopback();
}

bool Bypassed(const std::vector<std::string>& bypass, const std::string& host)
{
    for (const std::string& rule : bypass) {
        if (rule == "*") return true;
        if (rule == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
            continue;
        }
        std::string_view suffix = rule;
        if (suffix.starts_with("*.")) suffix.remove_prefix(1);
        if (suffix.starts_with(".")) {
            // ".example.org" matches example.org itself and every name below it.
            if (host == suffix.substr(1) || std::string_view(host).ends_with(suffix)) return true;
        } else if (host == rule) {
            return true;
        }
    }
    return false;
}

// The proxy of one source, or false when this source has no answer for the scheme.
bool Choose(const ProxyList& list, const std::string& scheme, const std::string& host, std::string& proxy)
{
    if (list.Empty()) return false;
    if (Bypassed(list.bypass, host)) {
        proxy.clear();
        return true;
    }
    const ProxyEntry* generic = nullptr;
    for (const ProxyEntry& entry : list.proxies) {
        if (!scheme.empty() && entry.scheme == scheme) {
            proxy = entry.hostPort;
            return true;
        }
        if (entry.scheme.empty() && generic == nullptr) generic = &entry;
    }
    if (generic == nullptr) return false;
    proxy = generic->hostPort;
    return true;
}

}  // namespace

CmResult InitProxy(int readEnvironment)
{
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (readEnvironment != 0) LoadEnvironment(store);
    else store.environment = ProxyList();
    return CM_OK;
}

CmResult UnInitProxy()
{
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.application = ProxyList();
    store.environment = ProxyList();
    store.credentials.clear();
    store.callback = nullptr;
    store.askApplication = true;
    return CM_OK;
}

CmResult GetProxyConfig(const CCmString& url, CCmString& proxy)
{
    std::string_view rest = url;
    std::string scheme;
    const size_t sep = rest.find("://");
    if (sep != std::string_view::npos) {
        scheme = Lower(rest.substr(0, sep));
        rest = rest.substr(sep + 3);
    }
    if (scheme == "wss") scheme = "https";
    if (scheme == "ws") scheme = "http";
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(rest, host, port, false)) return CM_ERROR_INVALID_ARG;

    std::string chosen;
    if (!IsLoopbackHost(host)) {
        ProxyStore& store = Store();
        std::lock_guard<std::mutex> lock(store.mutex);
        if (!Choose(store.application, scheme, host, chosen)) Choose(store.environment, scheme, host, chosen);
    }
    proxy = std::move(chosen);
    return CM_OK;
}

CmResult SetProxyList(const CCmString& proxyList, const CCmString& bypassList)
{
    ProxyList list;
    for (std::string_view token : SplitTokens(proxyList)) {
        ProxyEntry entry;
        if (!ParseProxyEntry(token, entry)) return CM_ERROR_INVALID_ARG;
        list.proxies.push_back(std::move(entry));
    }
    for (std::string_view token : SplitTokens(bypassList)) list.bypass.push_back(Lower(token));
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.application = std::move(list);
    return CM_OK;
}

CmResult SetProxyUsernameAndPassword(const CCmString& host, uint16_t port, const CCmString& user,
                                     const CCmString& password)
{
    std::string name;
    uint16_t ignored = 0;
    if (port == 0 || !SplitHostPort(host, name, ignored, false) || ignored != 0) return CM_ERROR_INVALID_ARG;
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    const std::string key = JoinHostPort(name, port);
    if (user.empty()) store.credentials.erase(key);
    else store.credentials[key] = Credentials{user, password};
    return CM_OK;
}

CmResult GetProxyUsernameAndPassword(const CCmString& host, uint16_t port, CCmString& user, CCmString& password)
{
    std::string name;
    uint16_t ignored = 0;
    if (port == 0 || !SplitHostPort(host, name, ignored, false) || ignored != 0) return CM_ERROR_INVALID_ARG;
    const std::string key = JoinHostPort(name, port);
    CmProxyNotificationFn callback = nullptr;
    {
        ProxyStore& store = Store();
        std::lock_guard<std::mutex> lock(store.mutex);
        const auto it = store.credentials.find(key);
        if (it != store.credentials.end()) {
            user = it->second.user;
            password = it->second.password;
            return CM_OK;
        }
        if (store.askApplication) callback = store.callback;
    }
    // Outside the lock: the application may answer at once through SetProxyUsernameAndPassword.
    if (callback != nullptr) callback(CM_PROXY_CREDENTIAL_NEEDED, key.c_str());
    return CM_ERROR_NOT_FOUND;
}

void RegisterProxyNotifaction(CmProxyNotificationFn callback)
{
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.callback = callback;
}

void SetGetAuthFromUpper(bool allowed)
{
    ProxyStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.askApplication = allowed;
}
