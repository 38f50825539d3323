#pragma once

// The per-service check-ins, in the order a run calls them. Each logs its own
// lines and fills its own summary lines; none reports back to the run.

#include "checkin/run_context.h"

namespace tavirel::checkin {

void TencentVideoCheckin(RunContext& run);
void IqiyiCheckins(RunContext& run);
void JdCheckins(RunContext& run);
void NeteaseMusicCheckin(RunContext& run);
void ZhidemaiCheckin(RunContext& run);
void BilibiliLiveCheckin(RunContext& run);
// One of the nine forums (Wuai, Yuanjing, Jingyi, Piaoyunge, Houdao, Haozhuan,
// Enshan, Huafen, Kafan) from the recipe of its id in `recipes` (a user's
// replacement included), with the forum's own summary line; other ids do
// nothing. Without a recipe for it, one log line says so.
struct RecipeCatalogue;
void ForumRecipeCheckin(RunContext& run, const RecipeCatalogue* recipes, ServiceId forum);
// Whether `id` is one of those nine forums' recipe ids.
bool IsForumRecipeId(std::string_view id);

// The three login checks shared by the run and the watch. Each sends its
// request with the account's cookie text and tells whether the reply shows
// the account logged in (an empty reply: Tencent Video no, iQiyi and JD yes).
bool TencentAccountValid(RunContext& run);
bool IqiyiAccountValid(RunContext& run);
bool JdAccountValid(RunContext& run);

// Form-value encoding of a JSON text: letters, digits and "-_.*" stay, a blank
// becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view text);

}  // namespace tavirel::checkin
