// The studio page: controls from the server's description, a re-render on
// every change (a newer answer replaces an older one, a stale one is dropped).
"use strict";
const $ = (id) => document.getElementById(id);
let state = null, values = null, seq = 0, shown = 0, lastAfter = null;

function photoQuery(kind) {
  return `/api/image?kind=${kind}&photo=${encodeURIComponent($("photo").value)}` +
    `&auto=${$("auto").checked ? 1 : 0}&full=${$("full").checked ? 1 : 0}`;
}

function control(scene, key, value, problem) {
  const id = scene ? `${scene}.${key.name}` : key.name;
  const div = document.createElement("div");
  div.className = "ctl";
  const label = document.createElement("span");
  label.textContent = key.label;
  const range = document.createElement("input");
  range.type = "range"; range.min = key.lo; range.max = key.hi; range.step = key.step;
  const num = document.createElement("input");
  num.type = "number"; num.step = key.step; num.id = id;
  const err = document.createElement("span");
  err.className = "err"; err.dataset.for = id;
  if (value === null) {
    num.value = ""; err.textContent = problem !== undefined && problem !== "" ?
      `the file holds "${problem}", not a number: the library reads 0` : "missing from the file";
  } else { num.value = value; range.value = value; }
  range.oninput = () => { num.value = range.value; };
  range.onchange = () => { num.value = range.value; set(scene, key.name, num.value); };
  num.onchange = () => { range.value = num.value; set(scene, key.name, num.value); };
  range.id = id + ".range";
  div.append(label, range, num);
  const wrap = document.createElement("div");
  wrap.append(div, err);
  return wrap;
}

function set(scene, name, text) {
  const v = text.trim() === "" ? null : Number(text);
  const n = Number.isFinite(v) ? v : (v === null ? null : "NaN");
  if (scene) values[scene][name] = n; else values[name] = n;
  render();
}

function buildControls() {
  const box = $("controls"); box.innerHTML = "";
  const c = state.controls, scene = $("tset").value;
  box.append(control(null, c.threshold, values[c.threshold.name], state.problems[c.threshold.name]));
  let group = null, g = null;
  for (const key of c.keys) {
    if (key.group !== group) {
      group = key.group; g = document.createElement("div"); g.className = "group";
      const h = document.createElement("b"); h.textContent = group; g.append(h); box.append(g);
    }
    const el = scene === "night" ? key.name + "Night" : key.name;
    g.append(control(scene, key, values[scene][key.name], state.problems[el]));
  }
}

function scene() {
  const int = (id) => { const t = $(id).value.trim(); return t === "" ? null : Number(t); };
  return { lux: int("scene.lux"), dr: int("scene.dr"), angle: Number($("scene.angle").value),
           nv21: $("scene.nv21").checked };
}

function request() {
  return { photo: $("photo").value, auto: $("auto").checked, full: $("full").checked, scene: scene(),
           tuning: values };
}

function showErrors(fields) {
  for (const e of document.querySelectorAll(".err[data-for]")) {
    if (e.dataset.for in fields) e.textContent = fields[e.dataset.for];
    else if (e.dataset.keep !== "1") e.textContent = "";
  }
}

async function render() {
  const my = ++seq, t0 = performance.now();
  const res = await fetch("/api/render", { method: "POST", headers: { "Content-Type": "application/json" },
                                           body: JSON.stringify(request(), (k, v) => v === "NaN" ? "NaN" : v) });
  const d = await res.json();
  if (my < shown) return;
  const msg = $("message");
  if (!res.ok) {
    showErrors(d.fields || {});
    msg.className = "error"; msg.textContent = d.error;
    return;
  }
  showErrors({});
  if (d.outcome !== "enhanced") {
    shown = my;
    const r = d.refusal;
    msg.className = "refused";
    msg.textContent = `capture refused: ${r.reason}` + (r.face_check !== undefined ?
      ` (faceCheckRet ${r.face_check}, maskCheckRet ${r.mask_check}, VimoraInit ${r.init_ret})` : "") +
      (r.errors && r.errors.length ? " · library: " + r.errors.join("; ") : "");
    $("after").src = $("before").src;
    $("view").dataset.outcome = d.outcome;
    return;
  }
  await new Promise((ok) => { $("after").onload = ok; $("after").src = d.after; });
  if (my < shown) return;
  shown = my;
  $("view").dataset.outcome = "enhanced";
  $("view").dataset.rendered = String(my);
  msg.className = ""; msg.textContent = `${d.width} × ${d.height}, masks from ${d.masks}, ${d.scene.dayNight} scene`;
  const total = performance.now() - t0;
  const transfer = total - d.serverMs;
  $("timing").textContent = `re-render ${total.toFixed(0)} ms: capture ${d.captureMs.toFixed(0)}, ` +
    `encoding ${d.encodeMs.toFixed(0)}, transfer and drawing ${transfer.toFixed(0)}`;
  $("timing").dataset.total = total; $("timing").dataset.capture = d.captureMs;
  $("timing").dataset.encode = d.encodeMs; $("timing").dataset.transfer = transfer;
  plots(d);
}

function svg(w, h, body, caption) {
  return `<figure><svg width="${w}" height="${h}" style="background:#111">${body}</svg>` +
    `<figcaption>${caption}</figcaption></figure>`;
}

function plots(d) {
  const colours = { foreground: "#6c6", background: "#69f", skin: "#f96" };
  let html = "";
  for (const [name, reg] of Object.entries(d.regions || {})) {
    const w = reg.weights || [];
    const max = Math.max(1e-6, ...w.map(Math.abs));
    html += svg(120, 80, w.map((v, i) => {
      const h = Math.abs(v) / max * 36;
      return `<rect x="${8 + i * 22}" y="${v >= 0 ? 40 - h : 40}" width="16" height="${h}" fill="${colours[name]}"/>`;
    }).join("") + `<line x1="0" y1="40" x2="120" y2="40" stroke="#666"/>`, `${name}: five weights`);
    if (reg.intervals && reg.intervals.positions) {
      const rows = reg.intervals.positions, axes = ["#f44", "#4f4", "#48f"];
      html += svg(160, 60, rows.map((row, a) => row.map((p) =>
        `<line x1="${5 + p * 150}" x2="${5 + p * 150}" y1="${6 + a * 18}" y2="${18 + a * 18}" stroke="${axes[a]}"/>`
      ).join("")).join(""), `${name}: vertex positions (R, G, B)`);
    }
  }
  for (const [name, h] of Object.entries(d.histograms || {})) {
    const max = Math.max(1e-6, ...h.before, ...h.after);
    const line = (a, c) => `<polyline fill="none" stroke="${c}" points="` +
      a.map((v, i) => `${i * 5},${60 - v / max * 55}`).join(" ") + `"/>`;
    html += svg(160, 62, line(h.before, "#888") + line(h.after, colours[name]), `${name}: luma before (grey) / after`);
  }
  $("plots").innerHTML = html;
}

function split() {
  const p = $("split").value;
  $("after").style.clipPath = `inset(0 0 0 ${p}%)`;
}

function loadPhoto() {
  $("before").src = photoQuery("before");
  $("maskPortrait").src = photoQuery("portrait");
  $("maskSkin").src = photoQuery("skin");
  render();
}

async function exportFiles() {
  const res = await fetch("/api/export", { method: "POST", headers: { "Content-Type": "application/json" },
                                           body: JSON.stringify({ ...request(), sealed: $("sealed").checked }) });
  const d = await res.json();
  if (!res.ok) { showErrors(d.fields || {}); $("exported").textContent = d.error; return; }
  $("exported").textContent = "written: " + d.written.join(", ");
  $("exported").dataset.done = "1";
}

async function start() {
  state = await (await fetch("/api/state")).json();
  values = JSON.parse(JSON.stringify(state.tuning));
  $("tuningName").textContent = `(${state.tuningName})`;
  for (const p of state.photos) { const o = document.createElement("option"); o.textContent = p; $("photo").append(o); }
  $("sealed").disabled = !state.sealing;
  buildControls();
  $("tset").onchange = buildControls;
  $("photo").onchange = loadPhoto; $("auto").onchange = loadPhoto; $("full").onchange = loadPhoto;
  for (const id of ["scene.lux", "scene.dr", "scene.angle", "scene.nv21"]) $(id).onchange = render;
  $("split").oninput = split; split();
  $("toggle").onclick = () => {
    const a = $("after"); const hide = a.style.visibility !== "hidden";
    a.style.visibility = hide ? "hidden" : "visible"; $("toggle").textContent = hide ? "show after" : "show before";
  };
  $("ovPortrait").onchange = () => { $("maskPortrait").style.display = $("ovPortrait").checked ? "block" : "none"; };
  $("ovSkin").onchange = () => { $("maskSkin").style.display = $("ovSkin").checked ? "block" : "none"; };
  $("export").onclick = exportFiles;
  if (state.photos.length) loadPhoto();
}
start();
