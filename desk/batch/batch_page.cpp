#include "batch_page.h"

#include <algorithm>
#include <map>

namespace enhance {
namespace {

using nlohmann::json;

const char* Outcome(int code) { return code == 0 ? "enhanced" : code == 2 ? "refused" : "failed"; }

// The library's own time of one capture: its VimoraInit and VimoraProcess sections.
double LibraryMs(const json& report) {
    if (!report.is_object() || !report.contains("stages")) return -1;
    double ms = 0;
    bool any = false;
    for (const json& s : report["stages"])
        if (s["ms"].is_number() && (s["name"] == "VimoraInit" || s["name"] == "VimoraProcess")) {
            ms += s["ms"].get<double>();
            any = true;
        }
    return any ? ms : -1;
}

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

json BatchSummaryJson(const std::vector<PageRow>& rows) {
    int enhanced = 0, refused = 0, failed = 0;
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
        if (r.wallMs >= wallWorst) wallWorst = r.wallMs, worstName = r.name;
        const double lib = LibraryMs(r.report);
        if (lib >= 0) libSum += lib, libWorst = std::max(libWorst, lib), ++libCount;
    }
    json reasons = json::object();
    for (const auto& [reason, n] : byReason) reasons[reason] = n;
    const double n = rows.empty() ? 1.0 : static_cast<double>(rows.size());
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
        json weights = nullptr;
        if (r.report.is_object() && r.report["regions"].is_object()) {
            weights = json::object();
            for (const char* region : {"foreground", "background", "skin"})
                weights[region] = r.report["regions"][region]["weights"];
        }
        data.push_back({{"name", r.name},
                        {"outcome", Outcome(r.exitCode)},
                        {"reason", Reason(r)},
                        {"before", r.beforeThumb},
                        {"after", r.afterThumb},
                        {"weights", weights},
                        {"wallMs", r.wallMs},
                        {"libraryMs", LibraryMs(r.report)}});
    }
    const json summary = BatchSummaryJson(rows);
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>vimora-enhance: )" +
                       HtmlEscape(title) + R"(</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin-bottom: 1.5em; }
th, td { border: 1px solid #bbb; padding: 4px 8px; vertical-align: middle; text-align: left; }
th { background: #eee; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.enhanced td.outcome { color: #060; font-weight: bold; }
tr.refused td.outcome { color: #a60; font-weight: bold; }
tr.failed td.outcome { color: #b00; font-weight: bold; }
img { max-width: 240px; max-height: 240px; display: block; }
.w { font-family: monospace; font-size: 90%; white-space: pre; }
</style></head>
<body>
<h1>vimora-enhance batch: )" +
                       HtmlEscape(title) + R"(</h1>
<h2>Summary</h2>
<table id="summary"><tbody></tbody></table>
<h2>Photos</h2>
<table id="photos"><thead><tr><th>photo</th><th>before</th><th>after</th><th>outcome</th><th>reason</th>
<th>weights (F / B / skin)</th><th>library ms</th><th>wall ms</th></tr></thead><tbody></tbody></table>
<script>
const rows = )" + ScriptSafe(data.dump()) +
                       R"(;
const summary = )" + ScriptSafe(summary.dump()) +
                       R"(;
function cell(tr, text, cls) { const td = document.createElement('td'); td.textContent = text; if (cls) td.className = cls; tr.appendChild(td); return td; }
function img(tr, src) { const td = cell(tr, src ? '' : '(none)'); if (src) { const i = document.createElement('img'); i.src = src; i.alt = src; td.appendChild(i); } }
const ms = v => (v === null || v < 0) ? '' : v.toFixed(1);
const body = document.querySelector('#photos tbody');
for (const r of rows) {
  const tr = document.createElement('tr'); tr.className = 'photo ' + r.outcome;
  cell(tr, r.name); img(tr, r.before); img(tr, r.after); cell(tr, r.outcome, 'outcome'); cell(tr, r.reason);
  const w = r.weights ? ['foreground', 'background', 'skin'].map(k => r.weights[k].map(x => x === null ? 'nan' : x.toFixed(3)).join(' ')).join('\n') : '';
  cell(tr, w, 'w'); cell(tr, ms(r.libraryMs), 'num'); cell(tr, ms(r.wallMs), 'num');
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
    return html;
}

}  // namespace enhance
