#pragma once

// The heat map of 签到历史: one row per service, one cell per day of the
// shown span, each coloured by the day's outcome, with the months above and
// a legend below. Hovering a cell names the service, the day and the outcome.

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "checkin/history.h"

class QPainter;

namespace tavirel::shell {

// The colour and words of each outcome; the legend, the filter and the
// tables use the same.
QColor OutcomeColour(checkin::OutcomeClass outcome);
QString OutcomeLabel(checkin::OutcomeClass outcome);

// "YYYY-MM-DD" of a local day (checkin::LocalDay).
QString DayText(int day);
// What a user calls a sub-task ("京豆签到" for "jd.bean"); "签到" for a
// service's only task.
QString TaskLabel(const std::string& service, const std::string& task);

class HistoryCalendar : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryCalendar(QWidget* parent = nullptr);

  // Days first_day..last_day (inclusive) of every service in `rows`.
  void SetDays(std::vector<checkin::ServiceDays> rows, int first_day, int last_day);

  int Rows() const { return static_cast<int>(rows_.size()); }
  QString RowName(int row) const { return rows_.at(static_cast<std::size_t>(row)).name; }
  // Where a service's day is painted; empty outside the span.
  QRect CellRect(int row, int day) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    QString name;
    std::vector<checkin::OutcomeClass> days;  // one per day of the span
  };
  // Measured when the rows or the font change: painting asks for it per cell.
  void MeasureNames();
  int GridLeft() const { return name_width_ + 6; }
  double DayWidth() const;
  int LegendTop() const;
  void PaintMonths(QPainter& painter) const;
  void PaintLegend(QPainter& painter) const;

  std::vector<Row> rows_;
  int first_day_ = 0;
  int last_day_ = -1;
  int name_width_ = 0;
};

}  // namespace tavirel::shell
