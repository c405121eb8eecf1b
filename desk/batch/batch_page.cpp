/*
 * Turns the rows of a batch run into summary figures and an HTML page. BatchPageHtml shapes each
 * row into JSON, takes the totals from BatchSummaryJson, and embeds both in the page as script
 * constants. The script then builds the two tables in the browser, so the keys written here and
 * the names read there must match. Text reaches the page by two routes: JSON through ScriptSafe,
 * the title through HtmlEscape.
 */
#include "batch_page.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace enhance {
namespace {

using nlohmann::json;

// Exit code 2 is a refusal, and any code but 0 and 2 a failure; BatchSummaryJson counts by the
// same rule. The words also serve as row classes that the page's style sheet colours.
const char* Outcome(int code) { return code == 0 ? "enhanced" : code == 2 ? "refused" : "failed"; }

// The library's own time of one capture: its VimoraInit and VimoraProcess sections.

// Which masks the capture used: "files", or "found (selfie-segmentation)".
std::string Masks(const json& report) {
    if (!report.is_object() || !report["masks"].is_string()) return "";
    const std::string m = report["masks"].get<std::string>();
    // rfind from position 0 tests the prefix only, and 5 is its length: "auto:grabcut" becomes
    // "found (grabcut)", while "files" passes unchanged.
    return m.rfind("auto:", 0) == 0 ? "found (" + m.substr(5) + ")" : m;
}

// The scene the capture ran as: "night, lux 412 (exif EV100 4.6)", with the
// strength where it was not 1.
std::string SceneText(const json& report) {
    if (!report.is_object() || !report["scene"].is_object()) return "";
    const json& sc = report["scene"];
    std::string t = sc["dayNight"].is_string() ? sc["dayNight"].get<std::string>() + ", " : std::string();
    // The conversion to int drops the fraction, so 412.7 shows as 412.
    if (sc["lux"].is_number()) t += "lux " + std::to_string(sc["lux"].get<int>());
    if (sc["chosenBy"].is_string()) {
        const std::string by = sc["chosenBy"].get<std::string>();
        // A plain "day" or "night" is not shown; other text, such as an exif reading, goes in
        // parentheses.
        if (by != "day" && by != "night") t += " (" + by + ")";
    }
    if (sc["strength"].is_number() && sc["strength"].get<double>() != 1.0) {
        char buf[32];
        // %g drops trailing zeros, so a strength of 0.5 adds ", strength 0.5".
        std::snprintf(buf, sizeof buf, ", strength %g", sc["strength"].get<double>());
        t += buf;
    }
    return t;
}

// The report's own reason comes first, whatever the exit code. Without one, a run that did not
// succeed shows its log, or "no report" when the log is empty. BatchSummaryJson groups refusals by
// this exact text.
std::string Reason(const PageRow& r) {
    if (r.report.is_object() && r.report["reason"].is_string()) return r.report["reason"].get<std::string>();
    if (r.exitCode != 0) return r.log.empty() ? "no report" : r.log;
    return "";
}

// Text safe inside a <script> block.
std::string ScriptSafe(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// Works in one pass over the input, so the ampersands of the entities it writes are not escaped a
// second time.
std::string HtmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Adds up the init and process stages, for example 12.5 + 80 = 92.5. The result is -1 when the
// report has no such stage with a numeric time; callers take a negative value as unknown.
double ReportLibraryMs(const json& report) {
    if (!report.is_object() || !report.contains("stages")) return -1;
    double ms = 0;
    // Tells a measured total of 0 from no measurement at all.
    bool any = false;
    for (const json& s : report["stages"])
        if (s["ms"].is_number() && (s["name"] == "VimoraInit" || s["name"] == "VimoraProcess")) {
            ms += s["ms"].get<double>();
            any = true;
        }
    return any ? ms : -1;
}

// Wall time is averaged over all rows, library time only over the rows that have one.
json BatchSummaryJson(const std::vector<PageRow>& rows) {
    int enhanced = 0, refused = 0, failed = 0;
    // An ordered map, so the reasons come out sorted by text and not in the order the photos ran.
    std::map<std::string, int> byReason;
    double wallSum = 0, wallWorst = 0, libSum = 0, libWorst = 0;
    int libCount = 0;
    std::string worstName;
    for (const PageRow& r : rows) {
        if (r.exitCode == 0)
            ++enhanced;
        else if (r.exitCode == 2)
            ++refused, ++byReason[Reason(r)];
        else
            ++failed;
        wallSum += r.wallMs;
        // With >= the last of several equal times wins, and a batch whose times are all 0 still
        // names a photo.
        if (r.wallMs >= wallWorst) wallWorst = r.wallMs, worstName = r.name;
        // A time set on the row goes before the one in its report; a negative value means the row
        // has none.
        const double lib = r.libraryMs >= 0 ? r.libraryMs : ReportLibraryMs(r.report);
        // Rows of 100 ms, unknown and 200 ms give a mean of 300 / 2 = 150, as the unknown one
        // raises neither sum nor count.
        if (lib >= 0) libSum += lib, libWorst = std::max(libWorst, lib), ++libCount;
    }
    // Made an object from the start, so that a batch without refusals yields an empty object; null
    // would make the script's Object.entries throw.
    json reasons = json::object();
    for (const auto& [reason, n] : byReason) reasons[reason] = n;
    // Dividing by 1 for an empty batch gives a mean of 0 rather than 0 / 0.
    const double n = rows.empty() ? 1.0 : static_cast<double>(rows.size());
    // The library figures are null when no row had a time, and the script shows null as an empty
    // cell.
    return {{"photos", rows.size()},
            {"enhanced", enhanced},
            {"refused", refused},
            {"refusedByReason", reasons},
            {"failed", failed},
            {"wallMsMean", wallSum / n},
            {"wallMsWorst", wallWorst},
            {"worstPhoto", worstName},
            {"libraryMsMean", libCount ? json(libSum / libCount) : json(nullptr)},
            {"libraryMsWorst", libCount ? json(libWorst) : json(nullptr)}};
}

std::string BatchPageHtml(const std::vector<PageRow>& rows, const std::string& title) {
    json data = json::array();
    for (const PageRow& r : rows) {
        // Stays null when the report has no regions, and the script then leaves the weights cell
        // empty.
        json weights = nullptr;
        if (r.report.is_object() && r.report["regions"].is_object()) {
            weights = json::object();
            // The script looks up these same three names, so a region renamed here must be renamed
            // there too.
            for (const char* region : {"foreground", "background", "skin"})
                weights[region] = r.report["regions"][region]["weights"];
        }
        // The script reads these keys by name. An empty thumbnail path shows as "(none)", and a
        // thumbnail without a full-size path is shown without a link.
        data.push_back({{"name", r.name},
                        {"outcome", Outcome(r.exitCode)},
                        {"reason", Reason(r)},
                        {"masks", Masks(r.report)},
                        {"scene", SceneText(r.report)},
                        {"before", r.beforeThumb},
                        {"after", r.afterThumb},
                        {"beforeFull", r.beforeFull},
                        {"afterFull", r.afterFull},
                        {"weights", weights},
                        {"wallMs", r.wallMs},
                        {"libraryMs", ReportLibraryMs(r.report)}});
    }
    // Computed from the same rows as the table, so the totals and the listed photos belong
    // together.
    const json summary = BatchSummaryJson(rows);
    // The page is a raw string interrupted where values go in. A closing parenthesis followed by a
    // double quote would end it, so the script quotes its strings with single quotes. Bars are 32
    // pixels high at most and 1 at least: a weight of 0.25 gives 8 pixels, and -1.5 is capped at
    // 32 and drawn in the negative colour. A null weight is labelled nan and drawn as 0.
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>vimora-enhance: )" +
                       HtmlEscape(title) + R"(</title>
<style>
body { font-family: sans-serif; margin: 1em; color: #222; max-width: 1360px; }
table { border-collapse: collapse; margin-bottom: 1.5em; }
#photos { width: 100%; table-layout: fixed; }
th, td { border: 1px solid #bbb; padding: 4px 6px; vertical-align: middle; text-align: left; overflow-wrap: anywhere; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.enhanced td.outcome { color: #060; font-weight: bold; }
tr.refused td.outcome { color: #a60; font-weight: bold; }
tr.failed td.outcome { color: #b00; font-weight: bold; }
td.thumb img { max-width: 160px; max-height: 160px; display: block; }
td.thumb a { display: inline-block; }
.meta { color: #555; font-size: 85%; margin-top: 3px; }
.reason { font-size: 90%; }
.regions { display: flex; gap: 10px; align-items: flex-end; }
.region { display: flex; flex-direction: column; align-items: center; font-size: 75%; color: #555; }
.bars { display: flex; gap: 2px; align-items: flex-end; height: 32px; border-bottom: 1px solid #999; }
.bar { width: 7px; background: #4a7fb5; display: inline-block; }
.bar.neg { background: #b55a4a; }
</style></head>
<body>
<h1>vimora-enhance batch: )" +
                       HtmlEscape(title) + R"(</h1>
<h2>Summary</h2>
<table id="summary"><tbody></tbody></table>
<h2>Photos</h2>
<p class="meta">A thumbnail opens the full-size photo. Bars: the network's five table weights of each region
(F foreground, B background, S skin); the numbers show on hover.</p>
<table id="photos"><colgroup><col style="width:180px"><col style="width:172px"><col style="width:172px">
<col style="width:104px"><col><col style="width:170px"><col style="width:80px"><col style="width:80px"></colgroup>
<thead><tr><th>photo</th><th>before</th><th>after</th><th>outcome</th><th>reason</th>
<th>weights</th><th>library ms</th><th>wall ms</th></tr></thead><tbody></tbody></table>
<script>
const rows = )" + ScriptSafe(data.dump()) +
                       R"(;
const summary = )" + ScriptSafe(summary.dump()) +
                       R"(;
function cell(tr, text, cls) { const td = document.createElement('td'); td.textContent = text; if (cls) td.className = cls; tr.appendChild(td); return td; }
function img(tr, src, full) {
  const td = cell(tr, src ? '' : '(none)', 'thumb');
  if (!src) return;
  const i = document.createElement('img'); i.src = src; i.alt = src; i.loading = 'lazy';
  if (full) { const a = document.createElement('a'); a.href = full; a.target = '_blank'; a.title = 'open the full-size photo'; a.appendChild(i); td.appendChild(a); }
  else td.appendChild(i);
}
function weights(tr, w) {
  const td = cell(tr, '', 'w');
  if (!w) return;
  const box = document.createElement('div'); box.className = 'regions';
  const names = {foreground: 'F', background: 'B', skin: 'S'};
  for (const k of ['foreground', 'background', 'skin']) {
    const region = document.createElement('div'); region.className = 'region';
    const text = w[k].map(x => x === null ? 'nan' : x.toFixed(3)).join(' ');
    region.title = k + ': ' + text;
    const bars = document.createElement('div'); bars.className = 'bars';
    for (const x of w[k]) {
      const b = document.createElement('span');
      const v = x === null ? 0 : x;
      b.className = v < 0 ? 'bar neg' : 'bar';
      b.style.height = Math.max(1, Math.round(Math.min(1, Math.abs(v)) * 32)) + 'px';
      b.title = k + ' weight ' + (x === null ? 'nan' : x.toFixed(4));
      bars.appendChild(b);
    }
    const label = document.createElement('span'); label.textContent = names[k];
    region.appendChild(bars); region.appendChild(label); box.appendChild(region);
  }
  td.appendChild(box);
}
const ms = v => (v === null || v < 0) ? '' : v.toFixed(1);
const body = document.querySelector('#photos tbody');
for (const r of rows) {
  const tr = document.createElement('tr'); tr.className = 'photo ' + r.outcome;
  const name = cell(tr, r.name);
  for (const t of [r.masks ? 'masks: ' + r.masks : '', r.scene]) {
    if (!t) continue;
    const d = document.createElement('div'); d.className = 'meta'; d.textContent = t; name.appendChild(d);
  }
  img(tr, r.before, r.beforeFull); img(tr, r.after, r.afterFull); cell(tr, r.outcome, 'outcome'); cell(tr, r.reason, 'reason');
  weights(tr, r.weights); cell(tr, ms(r.libraryMs), 'num'); cell(tr, ms(r.wallMs), 'num');
  body.appendChild(tr);
}
const sb = document.querySelector('#summary tbody');
const line = (k, v) => { const tr = document.createElement('tr'); tr.className = 'summary'; const th = document.createElement('th'); th.textContent = k; tr.appendChild(th); cell(tr, String(v)); sb.appendChild(tr); };
line('photos', summary.photos); line('enhanced', summary.enhanced); line('refused', summary.refused);
for (const [reason, n] of Object.entries(summary.refusedByReason)) line('refused: ' + reason, n);
line('failed', summary.failed);
line('mean time (wall, ms)', ms(summary.wallMsMean)); line('worst time (wall, ms)', ms(summary.wallMsWorst) + ' (' + summary.worstPhoto + ')');
line('mean time (library, ms)', ms(summary.libraryMsMean)); line('worst time (library, ms)', ms(summary.libraryMsWorst));
document.body.setAttribute('data-rows', String(body.rows.length));
</script>
</body></html>
)";
    // The script's last statement stores the number of photo rows in the body's data-rows
    // attribute, so its presence shows that the script ran to the end.
    return html;
}

}  // namespace enhance
