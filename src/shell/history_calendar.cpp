/*
 * Draws a calendar of check-in outcomes. Each service is a row and each day is a column, from
 * first_day_ through last_day_, where days are counted as std::chrono::sys_days. SetDays turns
 * each service's cells into a dense vector that holds one outcome per day. paintEvent draws the
 * names, the cells, the month marks above them and a legend below them, all from the same geometry
 * helpers (DayWidth, CellRect, LegendTop). event() maps a tooltip position back to a row and a
 * day. The free functions give the colours, labels, date text and task names used here.
 */
#include "shell/history_calendar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

namespace tavirel::shell {

namespace {

using checkin::OutcomeClass;

// Vertical layout: an 18-pixel band for month labels, then 15-pixel rows, each with an 11-pixel
// cell centred in it, leaving 2 pixels above the cell.
constexpr int kMonthsHeight = 18;
constexpr int kRowHeight = 15;
constexpr int kCellHeight = 11;
constexpr int kLegendHeight = 22;
constexpr int kLegendSquare = 10;
// Enough for a day to stay visible at the window's smallest width.
constexpr int kMinGridWidth = 366;

// The legend's left-to-right order, which includes the grey of days with no record.
constexpr OutcomeClass kLegendOrder[] = {
    OutcomeClass::kSignedIn,      OutcomeClass::kAlreadySigned, OutcomeClass::kFailed,
    OutcomeClass::kCookieExpired, OutcomeClass::kNetworkError,  OutcomeClass::kNotLoggedIn,
    OutcomeClass::kNone,
};

// day counts days from the sys_days epoch, so it converts straight to a calendar date.
std::chrono::year_month_day Ymd(int day) {
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day)));
}

}  // namespace

QColor OutcomeColour(OutcomeClass outcome) {
  switch (outcome) {
    case OutcomeClass::kSignedIn:
      return QColor(0x2d, 0xa4, 0x4e);
    case OutcomeClass::kAlreadySigned:
      return QColor(0x9b, 0xd8, 0xa4);
    case OutcomeClass::kFailed:
      return QColor(0xd1, 0x24, 0x2f);
    case OutcomeClass::kCookieExpired:
      return QColor(0xf0, 0xa0, 0x20);
    case OutcomeClass::kNetworkError:
      return QColor(0x82, 0x50, 0xdf);
    case OutcomeClass::kNotLoggedIn:
      return QColor(0xaf, 0xb8, 0xc1);
    case OutcomeClass::kNone:
      break;
  }
  // kNone breaks out of the switch to this light grey, which is also the colour of empty cells.
  return QColor(0xeb, 0xed, 0xf0);
}

QString OutcomeLabel(OutcomeClass outcome) {
  switch (outcome) {
    case OutcomeClass::kSignedIn:
      return QStringLiteral("签到成功");
    case OutcomeClass::kAlreadySigned:
      return QStringLiteral("今日已签");
    case OutcomeClass::kFailed:
      return QStringLiteral("签到失败");
    case OutcomeClass::kCookieExpired:
      return QStringLiteral("Cookies失效");
    case OutcomeClass::kNetworkError:
      return QStringLiteral("网络错误");
    case OutcomeClass::kNotLoggedIn:
      return QStringLiteral("未登录");
    case OutcomeClass::kNone:
      break;
  }
  return QStringLiteral("无记录");
}

QString DayText(int day) {
  const std::chrono::year_month_day date = Ymd(day);
  // Month and day are zero-padded to two digits, so month 3 and day 7 give "-03-07".
  return QStringLiteral("%1-%2-%3")
      .arg(static_cast<int>(date.year()))
      .arg(static_cast<unsigned>(date.month()), 2, 10, QLatin1Char('0'))
      .arg(static_cast<unsigned>(date.day()), 2, 10, QLatin1Char('0'));
}

QString TaskLabel(const std::string& service, const std::string& task) {
  static constexpr std::pair<std::string_view, const char*> kLabels[] = {
      {"jd.bean", "京豆签到"},           {"jd.shake", "京享值抽奖"},
      {"jd.coin", "钢镚签到"},           {"jd.flip_card", "翻牌签到"},
      {"jd.shaodongjia", "少东家签到"},  {"iqiyi.pc", "PC版签到"},
      {"iqiyi.daily_hot", "天天热播"},   {"iqiyi.food", "美食频道"},
      {"iqiyi.vip_welfare", "会员福利"}, {"iqiyi.finance", "精选理财"},
  };
  // An empty task, or one equal to the service, is the plain check-in. Known codes get their
  // label, and any other code is shown as it is.
  if (task.empty() || task == service) return QStringLiteral("签到");
  for (const auto& [code, label] : kLabels) {
    if (code == task) return QString::fromUtf8(label);
  }
  return QString::fromStdString(task);
}

HistoryCalendar::HistoryCalendar(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // Measured once here, so the size hints hold before any data arrives.
  MeasureNames();
}

void HistoryCalendar::SetDays(std::vector<checkin::ServiceDays> rows, int first_day, int last_day) {
  first_day_ = first_day;
  // last_day_ is never less than first_day_ - 1, so the span is never negative: first 10 and last
  // 5 give last 9 and a span of 0.
  last_day_ = std::max(last_day, first_day - 1);
  const std::size_t span = static_cast<std::size_t>(last_day_ - first_day_ + 1);
  rows_.clear();
  rows_.reserve(rows.size());
  for (const checkin::ServiceDays& service : rows) {
    // A service without a display name shows its service id.
    Row row{QString::fromStdString(service.name.empty() ? service.service : service.name),
            std::vector<OutcomeClass>(span, OutcomeClass::kNone)};
    for (const checkin::DayCell& cell : service.days) {
      // Cells outside the range are dropped; a later cell for the same day overwrites an earlier
      // one.
      if (cell.day >= first_day_ && cell.day <= last_day_) {
        row.days[static_cast<std::size_t>(cell.day - first_day_)] = cell.outcome;
      }
    }
    rows_.push_back(std::move(row));
  }
  MeasureNames();
  updateGeometry();
  update();
}

void HistoryCalendar::MeasureNames() {
  const QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(QStringLiteral("服务名称"));
  for (const Row& row : rows_) width = std::max(width, metrics.horizontalAdvance(row.name));
  // The name column fits the widest name or the header text, but never exceeds 160 pixels; longer
  // names are elided when painted.
  name_width_ = std::min(width, 160);
}

void HistoryCalendar::changeEvent(QEvent* event) {
  // A font change alters text widths, so the name column and the size hint are recomputed.
  if (event->type() == QEvent::FontChange) {
    MeasureNames();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

double HistoryCalendar::DayWidth() const {
  const int days = last_day_ - first_day_ + 1;
  if (days <= 0) return 0;
  // The space right of the names, less 2 pixels, is shared out among the days, at least 1 pixel
  // each. For example, 1098 free pixels over 366 days gives 3.0.
  return std::max(1.0, static_cast<double>(width() - GridLeft() - 2) / days);
}

int HistoryCalendar::LegendTop() const {
  return kMonthsHeight + Rows() * kRowHeight + 6;
}

QRect HistoryCalendar::CellRect(int row, int day) const {
  if (row < 0 || row >= Rows() || day < first_day_ || day > last_day_) return {};
  const double width = DayWidth();
  // Both edges are floored from fractional positions, so cells tile without rounding drift. With a
  // width of 2.5, day 0 spans 0 to 2 and day 1 spans 2 to 5.
  const int left = GridLeft() + static_cast<int>(std::floor((day - first_day_) * width));
  const int right = GridLeft() + static_cast<int>(std::floor((day - first_day_ + 1) * width));
  // Wide cells keep a gap so neighbouring days read as days.
  const int gap = width >= 4 ? 1 : 0;
  return QRect(left, kMonthsHeight + row * kRowHeight + (kRowHeight - kCellHeight) / 2,
               std::max(1, right - left - gap), kCellHeight);
}

QSize HistoryCalendar::sizeHint() const {
  // The preferred width allows three pixels for each of 366 days.
  return QSize(GridLeft() + 3 * 366, LegendTop() + kLegendHeight);
}

QSize HistoryCalendar::minimumSizeHint() const {
  return QSize(GridLeft() + kMinGridWidth, LegendTop() + kLegendHeight);
}

void HistoryCalendar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole widget is filled first, so areas without cells show the base colour.
  painter.fillRect(rect(), palette().base());
  PaintMonths(painter);
  const QFontMetrics metrics(font());
  for (int row = 0; row < Rows(); ++row) {
    const Row& service = rows_[static_cast<std::size_t>(row)];
    const QRect name(2, kMonthsHeight + row * kRowHeight, name_width_, kRowHeight);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(service.name, Qt::ElideRight, name.width()));
    for (int i = 0; i < static_cast<int>(service.days.size()); ++i) {
      // CellRect places each cell; the index i plus first_day_ gives the day it stands for.
      painter.fillRect(CellRect(row, first_day_ + i),
                       OutcomeColour(service.days[static_cast<std::size_t>(i)]));
    }
  }
  PaintLegend(painter);
}

void HistoryCalendar::PaintMonths(QPainter& painter) const {
  const QColor line = palette().color(QPalette::Mid);
  for (int day = first_day_; day <= last_day_; ++day) {
    const std::chrono::year_month_day date = Ymd(day);
    // Only the first day of a month gets a label and a divider line.
    if (date.day() != std::chrono::day(1)) continue;
    const int x = GridLeft() + static_cast<int>(std::floor((day - first_day_) * DayWidth()));
    // January is labelled with its year instead of its month number.
    const QString label = date.month() == std::chrono::January
                              ? QStringLiteral("%1年").arg(static_cast<int>(date.year()))
                              : QStringLiteral("%1月").arg(static_cast<unsigned>(date.month()));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(x + 2, 0, 80, kMonthsHeight), Qt::AlignLeft | Qt::AlignVCenter, label);
    painter.setPen(line);
    // The divider runs from near the top down past the last service row.
    painter.drawLine(x, 3, x, kMonthsHeight + Rows() * kRowHeight);
  }
}

void HistoryCalendar::PaintLegend(QPainter& painter) const {
  const QFontMetrics metrics(font());
  int x = GridLeft();
  const int top = LegendTop();
  for (OutcomeClass outcome : kLegendOrder) {
    painter.fillRect(
        QRect(x, top + (kLegendHeight - kLegendSquare) / 2, kLegendSquare, kLegendSquare),
        OutcomeColour(outcome));
    x += kLegendSquare + 4;
    const QString label = OutcomeLabel(outcome);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(x, top, metrics.horizontalAdvance(label) + 2, kLegendHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, label);
    // The next legend entry starts 14 pixels after this label's text.
    x += metrics.horizontalAdvance(label) + 14;
  }
}

bool HistoryCalendar::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const QPoint at = static_cast<QHelpEvent*>(event)->pos();
  // Integer division gives the row; the y check below keeps positions above the grid from landing
  // in row 0.
  const int row = (at.y() - kMonthsHeight) / kRowHeight;
  const double width = DayWidth();
  if (at.y() >= kMonthsHeight && row < Rows() && at.x() >= GridLeft() && width > 0) {
    // Truncating the offset divided by the day width gives the column, which matches CellRect's
    // floored edges.
    const int day = first_day_ + static_cast<int>((at.x() - GridLeft()) / width);
    if (day <= last_day_) {
      const Row& service = rows_[static_cast<std::size_t>(row)];
      QToolTip::showText(
          static_cast<QHelpEvent*>(event)->globalPos(),
          QStringLiteral("%1  %2  %3")
              .arg(service.name, DayText(day),
                   OutcomeLabel(service.days[static_cast<std::size_t>(day - first_day_)])),
          this);
      return true;
    }
  }
  QToolTip::hideText();
  event->ignore();
  // Outside the cells the tooltip is hidden and the event is ignored, but true is still returned,
  // so QWidget shows no tooltip of its own.
  return true;
}

}  // namespace tavirel::shell
