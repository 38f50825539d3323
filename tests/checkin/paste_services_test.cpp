#include "checkin/paste_services.h"

#include <gtest/gtest.h>

#include <set>

namespace tavirel::checkin {
namespace {

// Every service without a login window appears once, with a tag of its own.
TEST(PasteServicesTest, TwelveDistinctServicesAndTags) {
  std::set<ServiceId> ids;
  std::set<std::string_view> tags;
  for (const auto& service : PasteServices()) {
    ids.insert(service.id);
    tags.insert(service.tag);
    ASSERT_TRUE(FindPasteService(service.tag).has_value());
    EXPECT_EQ(FindPasteService(service.tag)->id, service.id);
  }
  EXPECT_EQ(tags.size(), kPasteServiceCount);
  EXPECT_EQ(ids.size(), kPasteServiceCount);
  for (ServiceId login : {ServiceId::TencentVideo, ServiceId::Iqiyi, ServiceId::Jd}) {
    EXPECT_EQ(ids.count(login), 0u);
  }
}

TEST(PasteServicesTest, TextsOfARow) {
  const auto kafan = FindPasteService("卡饭");
  ASSERT_TRUE(kafan.has_value());
  EXPECT_EQ(kafan->id, ServiceId::Kafan);
  EXPECT_EQ(PasteWindowCaption(*kafan), "Cookies登录聚合-卡饭论坛");
  EXPECT_EQ(PasteSavedLogLine(*kafan), "卡饭论坛:账号添加成功!");
  EXPECT_EQ(PasteSavedMessage(*kafan), "新的卡饭论坛Cookies已经替换成功!");
}

// The tag is compared exactly: captions, near misses and login services are no tags.
TEST(PasteServicesTest, UnknownTags) {
  for (const char* tag : {"", "卡饭论坛", "卡饭 ", "b站", "腾讯", "Kafan"}) {
    EXPECT_FALSE(FindPasteService(tag).has_value()) << tag;
  }
}

}  // namespace
}  // namespace tavirel::checkin
