#pragma once

// One send function per channel kind; SendToChannel picks among them.

#include "notify/channel.h"

namespace tavirel::notify::channels {

Delivery SendServerChan(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendPushPlus(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendBark(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendTelegram(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendWeCom(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendDingTalk(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendFeishu(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendNtfy(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendGotify(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendMail(const Channel& channel, const PushText& text, const ChannelContext& context);
Delivery SendWebhook(const Channel& channel, const PushText& text, const ChannelContext& context);

}  // namespace tavirel::notify::channels
