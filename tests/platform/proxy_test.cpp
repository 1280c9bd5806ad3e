#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "tp/CmProxy.h"

namespace {

std::vector<std::string> g_notified;
void OnNotify(int type, const char* description)
{
    g_notified.push_back(std::to_string(type) + " " + description);
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        InitProxy(1);
        g_notified.clear();
    }
    void TearDown() override
    {
        UnInitProxy();
        unsetenv("https_proxy");
        unsetenv("no_proxy");
    }
    static std::string For(const std::string& url)
    {
        std::string proxy = "stale";
        EXPECT_EQ(CM_OK, GetProxyConfig(url, proxy)) << url;
        return proxy;
    }
};

TEST_F(ProxyTest, ListChoosesBySchemeAndBypass)
{
    ASSERT_EQ(CM_OK, SetProxyList("https=secure.example:8443; proxy.example:3128 socks=[2001:db8::1]:1080",
                                  "*.corp.example;direct.example,<local>"));
    const struct {
        const char* url;
        const char* proxy;
    } kCases[] = {
        {"https://media.example/path", "secure.example:8443"},
        {"wss://media.example:443/", "secure.example:8443"},
        {"http://media.example", "proxy.example:3128"},
        {"socks://x.example", "[2001:db8::1]:1080"},
        {"media.example", "proxy.example:3128"},  // no scheme: the generic entry
        {"https://a.corp.example/", ""},
        {"https://corp.example/", ""},
        {"https://notcorp.example/", "secure.example:8443"},
        {"http://DIRECT.example:80", ""},
        {"http://intranet/", ""},
        {"https://user:pw@127.0.0.1:8080/x", ""},  // loopback always direct
        {"https://[::1]/", ""},
        {"http://localhost/", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.proxy, For(c.url)) << c.url;
}

TEST_F(ProxyTest, BadInputIsRefusedAndKeepsState)
{
    ASSERT_EQ(CM_OK, SetProxyList("proxy.example:3128", ""));
    for (const char* list : {"noport.example", "p.example:0", "p.example:65536", "p.example:12x", "=p:1",
                             "2001:db8::1:80", "[2001:db8::1"}) {
        EXPECT_EQ(CM_ERROR_INVALID_ARG, SetProxyList(list, "")) << list;
    }
    EXPECT_EQ("proxy.example:3128", For("http://x.example"));
    std::string proxy;
    EXPECT_EQ(CM_ERROR_INVALID_ARG, GetProxyConfig("https://", proxy));
    EXPECT_EQ(CM_ERROR_INVALID_ARG, GetProxyConfig("", proxy));
    ASSERT_EQ(CM_OK, SetProxyList("", ""));
    EXPECT_EQ("", For("http://x.example"));
}

TEST_F(ProxyTest, EnvironmentIsReadByInitAndLosesToTheList)
{
    setenv("https_proxy", "http://envuser:envpw@env.example:3129/", 1);
    setenv("no_proxy", ".skip.example", 1);
    EXPECT_EQ("", For("https://x.example"));  // not read until InitProxy
    ASSERT_EQ(CM_OK, InitProxy(1));
    EXPECT_EQ("env.example:3129", For("https://x.example"));
    EXPECT_EQ("", For("https://a.skip.example"));
    EXPECT_EQ("", For("http://x.example"));  // no http entry in the environment
    std::string user, password;
    ASSERT_EQ(CM_OK, GetProxyUsernameAndPassword("env.example", 3129, user, password));
    EXPECT_EQ("envuser", user);
    EXPECT_EQ("envpw", password);

    ASSERT_EQ(CM_OK, SetProxyList("app.example:8080", ""));
    EXPECT_EQ("app.example:8080", For("https://x.example"));
    ASSERT_EQ(CM_OK, InitProxy(0));  // environment off, the list stays
    EXPECT_EQ("app.example:8080", For("https://x.example"));
}

TEST_F(ProxyTest, CredentialsAndAskingTheApplication)
{
    RegisterProxyNotifaction(&OnNotify);
    std::string user, password;
    EXPECT_EQ(CM_ERROR_NOT_FOUND, GetProxyUsernameAndPassword("Proxy.Example", 3128, user, password));
    EXPECT_EQ((std::vector<std::string>{"2 proxy.example:3128"}), g_notified);

    ASSERT_EQ(CM_OK, SetProxyUsernameAndPassword("proxy.example", 3128, "alice", "secret"));
    ASSERT_EQ(CM_OK, GetProxyUsernameAndPassword("PROXY.example", 3128, user, password));
    EXPECT_EQ("alice", user);
    EXPECT_EQ("secret", password);
    EXPECT_EQ(CM_ERROR_NOT_FOUND, GetProxyUsernameAndPassword("proxy.example", 3129, user, password));
    EXPECT_EQ(2u, g_notified.size());

    SetGetAuthFromUpper(false);  // the application is not asked any more
    ASSERT_EQ(CM_OK, SetProxyUsernameAndPassword("proxy.example", 3128, "", ""));  // removes
    EXPECT_EQ(CM_ERROR_NOT_FOUND, GetProxyUsernameAndPassword("proxy.example", 3128, user, password));
    EXPECT_EQ(2u, g_notified.size());
    EXPECT_EQ(CM_ERROR_INVALID_ARG, SetProxyUsernameAndPassword("proxy.example", 0, "a", "b"));
    EXPECT_EQ(CM_ERROR_INVALID_ARG, SetProxyUsernameAndPassword("proxy.example:80", 80, "a", "b"));
}

}  // namespace
