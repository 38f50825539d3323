#include "checkin/endpoints.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavirel::checkin {
namespace {

// The file is read a section at a time; each key must still be found as a
// single lookup finds it: any letter case, blanks around the name, the first
// key and the first section of a name winning, an empty value keeping the default.
TEST(EndpointConfigTest, ReadsKeysAsSingleLookupsDo) {
  const auto file = std::filesystem::path(::testing::TempDir()) /
                    ("endpoints_" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file) << "[Hosts]\r\n"
                         " JD_API = 127.0.0.1:1\r\n"
                         "jd_api=127.0.0.2:2\r\n"
                         "wuai=\r\n"
                         "[values]\r\n"
                         "NETEASE_ENC_SEC_KEY=\"00ff\"\r\n"
                         "[hosts]\r\n"
                         "jd_bean=127.0.0.9\r\n";
  const EndpointConfig config = EndpointConfig::Load(file);
  std::filesystem::remove(file);
  const EndpointConfig defaults;

  EXPECT_EQ(config.Host(Endpoint::JdApi), "127.0.0.1:1");
  EXPECT_EQ(config.Host(Endpoint::Wuai), defaults.Host(Endpoint::Wuai));
  EXPECT_EQ(config.Host(Endpoint::JdBean), defaults.Host(Endpoint::JdBean));
  EXPECT_EQ(config.Value(FixedValue::NeteaseEncSecKey), "00ff");
  EXPECT_EQ(config.Value(FixedValue::NeteaseParams), defaults.Value(FixedValue::NeteaseParams));
}

}  // namespace
}  // namespace tavirel::checkin
