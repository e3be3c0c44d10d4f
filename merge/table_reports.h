// The merge's reports of the equirectangular view's table, made as each
// output frame is written: that it was made (or could not be), once, before
// the first frame; and without it, that neither camera's half was filled.
#ifndef MERGE_TABLE_REPORTS_H
#define MERGE_TABLE_REPORTS_H

#include <future>

#include "frame/fish2eqrec.h"

class table_reports {
public:
    // `table`: the table as it is being built; not valid in the lens view,
    // which has none to report.
    explicit table_reports(std::shared_future<conv_table> table) : table_(std::move(table)) {}

    // Before each output frame is written: "made conversion table" on
    // standard output before the first (with "make_fish2eqrec_table():
    // malloc error" on standard error first when there is no table), and
    // without a table "fish2eqrec_18(): empty conversion table" on standard
    // error for each camera's half.
    void before_frame();

    // Whether the run went without its table: its frames are not the
    // equirectangular view asked for.
    bool missing() const { return missing_; }

private:
    std::shared_future<conv_table> table_;
    bool reported_ = false;
    bool missing_ = false;
};

#endif
