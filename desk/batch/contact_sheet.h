// The end of a batch: thumbnails of every photo and its enhanced form and
// the contact sheet (index.html) in the output directory (summary.json is
// the batch's record, batch_record.h), from
// the reports and logs the captures left there (NAME.report.json,
// logs/NAME.log). Shared by vimora-enhance --batch and the Python package's
// batch.
#pragma once

#include <string>
#include <vector>

#include "batch_page.h"

namespace enhance {

struct SheetEntry {
    std::string photo;  // the photo's path
    std::string name;   // its outputs' key
    int exitCode = -1;  // 0 enhanced, 2 refused, other failed
    double wallMs = 0;
};

// Returns the page's rows. Throws OutputError when the page cannot be
// written; a thumbnail that cannot be made is noted in its row.
std::vector<PageRow> WriteContactSheet(const std::vector<SheetEntry>& entries, const std::string& title,
                                       const std::string& outDir);

}  // namespace enhance
