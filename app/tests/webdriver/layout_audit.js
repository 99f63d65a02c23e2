// Reads the shown view of one window for layout faults a user would see; run by layout.py in the
// page through WebDriver. Returns a list of findings, each {kind, what, detail}:
//   "cut"     a text longer or taller than its box, or drawn beyond the box of an element around
//             it; an ellipsis excuses it only when the whole text is in a title or aria-label;
//   "empty"   a button that shows neither text nor an icon of any size;
//   "unlabelled" a field or a choice whose name only a screen reader reads.
// Only what is drawn counts: hidden, inert-less zero-size and visually-hidden (screen reader)
// elements are left out; text that scrolls (a horizontal scroller) is not cut.
const SLACK = 1;

function shown(el) {
  if (!(el instanceof Element)) return false;
  const rect = el.getBoundingClientRect();
  if (rect.width < 1 || rect.height < 1) return false;
  for (let at = el; at; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    if (Number(style.opacity) === 0) return false;
    if (style.clip && style.clip !== 'auto' && style.position === 'absolute') return false;
    if (style.clipPath && style.clipPath.startsWith('inset(50%')) return false;
  }
  return true;
}

function describe(el) {
  const label = el.getAttribute('aria-label') || el.getAttribute('title') || '';
  const text = (el.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 60);
  const classes = typeof el.className === 'string' ? el.className.trim().split(/\s+/).filter((c) => !c.startsWith('s-svelte-')).slice(0, 3) : [];
  const place = [];
  for (let at = el; at && place.length < 3; at = at.parentElement) {
    const view = at.getAttribute && (at.getAttribute('data-view') || at.getAttribute('role'));
    if (view && at !== el) place.push(view);
  }
  return `<${el.tagName.toLowerCase()}${classes.length ? '.' + classes.join('.') : ''}>` +
    (text ? ` "${text}"` : '') + (label ? ` [${label}]` : '') + (place.length ? ` in ${place.join(' < ')}` : '');
}

const inlineish = (style) => style.display === 'inline' || style.display === 'contents';
const clips = (value) => value === 'hidden' || value === 'clip';
const scrolls = (value) => value === 'auto' || value === 'scroll';

// The box that draws an ellipsis where `el`'s text is cut: `text-overflow: ellipsis` on a box
// that clips, or a line clamp; null when none does.
function ellipsisBox(el) {
  for (let at = el; at && at !== document.body; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.textOverflow === 'ellipsis' && clips(style.overflowX)) return at;
    if (style.webkitLineClamp && style.webkitLineClamp !== 'none' && clips(style.overflowY)) return at;
    if (!inlineish(style)) break;
  }
  return null;
}

const words = (text) => (text || '').replace(/\s+/g, ' ').trim().toLowerCase();

// Whether the whole of `box`'s text can be read where an ellipsis cuts it: in the title or the
// accessible name of the box, of an element around it, or of the control it sits in.
function wholeTextOffered(box) {
  const whole = words(box.textContent);
  if (!whole) return true;
  const offers = (at) => [at.getAttribute('title'), at.getAttribute('aria-label')].some((t) => words(t).includes(whole));
  let at = box;
  for (let up = 0; at && at !== document.body && up < 4; up++, at = at.parentElement) {
    if (offers(at)) return true;
  }
  const control = box.closest('button, a[href], label, [role="button"], [role="tab"], [role="menuitem"], [role="option"], [role="row"], [title]');
  return Boolean(control && offers(control));
}

// The nearest box that lays the element out (inline boxes have no width of their own).
function box(el) {
  let at = el;
  while (at && at.parentElement) {
    if (!inlineish(getComputedStyle(at))) return at;
    at = at.parentElement;
  }
  return at;
}

// Where a text of `own` is cut or spills out: its own box's content larger than the box
// (scrollWidth against clientWidth, scrollHeight against clientHeight: a text too long for one
// line, or wrapped into more lines than the box has room for), or the text drawn beyond the box
// of an element around it (a box grown past its container, or clipped by one). Boxes that scroll
// keep their text reachable. Null when the text is whole.
function cutAt(own, text) {
  const style = getComputedStyle(own);
  if (!scrolls(style.overflowX) && own.scrollWidth > own.clientWidth + SLACK) {
    return { at: own, detail: `its box shows ${own.clientWidth} of ${own.scrollWidth} px wide` };
  }
  if (!scrolls(style.overflowY) && own.scrollHeight > own.clientHeight + SLACK && own.clientHeight > 0) {
    return { at: own, detail: `its box shows ${own.clientHeight} of ${own.scrollHeight} px high` };
  }
  // Out-of-flow boxes (popovers, badges) stand beyond their parent by design: from one on, only
  // a box that clips counts.
  let placed = style.position === 'absolute' || style.position === 'fixed';
  for (let at = own.parentElement; at && at !== document.documentElement; at = at.parentElement) {
    const s = getComputedStyle(at);
    if (inlineish(s)) continue;
    if (scrolls(s.overflowX) && at.scrollWidth > at.clientWidth + SLACK) return null;
    const rect = at.getBoundingClientRect();
    const left = rect.left + at.clientLeft;
    const right = left + at.clientWidth;
    const outside = text.left < left - SLACK || text.right > right + SLACK;
    // A box clipped to nothing hides its text whole (a row folded away): nothing is cut.
    if (outside && at.clientWidth >= 1 && (clips(s.overflowX) || !placed)) {
      const how = clips(s.overflowX) ? 'shown' : 'its container spans';
      return {
        at: own,
        detail: `text spans ${Math.round(text.left)}–${Math.round(text.right)} px, ${how} ${Math.round(left)}–${Math.round(right)} px`,
      };
    }
    if (s.position === 'absolute' || s.position === 'fixed') placed = true;
  }
  const viewport = document.documentElement.clientWidth;
  if (text.left < -SLACK || text.right > viewport + SLACK) {
    return { at: own, detail: `text spans ${Math.round(text.left)}–${Math.round(text.right)} px, the window 0–${viewport} px` };
  }
  return null;
}

function cutTexts(findings, seen) {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => (node.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT),
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.closest('script, style, svg, [aria-hidden="true"]')) continue;
    if (el.closest('input, textarea, [contenteditable="true"]')) continue;
    const own = box(el);
    if (seen.has(own) || !shown(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const text = range.getBoundingClientRect();
    if (text.width < 1) continue;
    const cut = cutAt(own, text);
    if (!cut) continue;
    seen.add(own);
    const ellipsis = ellipsisBox(el);
    if (ellipsis && (ellipsis === own || ellipsis.contains(own))) {
      if (wholeTextOffered(ellipsis)) continue;
      findings.push({ kind: 'cut', what: describe(ellipsis), detail: `${cut.detail}; an ellipsis cuts it and no title or aria-label holds the whole text` });
      continue;
    }
    findings.push({ kind: 'cut', what: describe(own), detail: cut.detail });
  }
}

// Text fields: the placeholder against the field's inner width, measured in the field's font.
function cutPlaceholders(findings) {
  const canvas = document.createElement('canvas').getContext('2d');
  for (const field of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (field.value || !field.placeholder.trim() || !shown(field)) continue;
    const style = getComputedStyle(field);
    const placeholder = getComputedStyle(field, '::placeholder');
    canvas.font = `${placeholder.fontStyle || style.fontStyle} ${placeholder.fontWeight || style.fontWeight} ` +
      `${placeholder.fontSize || style.fontSize} ${placeholder.fontFamily || style.fontFamily}`;
    const needed = canvas.measureText(field.placeholder).width;
    const inner = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (field.tagName === 'TEXTAREA') continue;
    if (needed > inner + SLACK && style.textOverflow !== 'ellipsis' && placeholder.textOverflow !== 'ellipsis') {
      findings.push({
        kind: 'cut',
        what: `placeholder "${field.placeholder}" of ${describe(field)}`,
        detail: `needs ${Math.ceil(needed)} px, the field has ${Math.floor(inner)} px`,
      });
    }
  }
}

const DRAWN = 'path, circle, ellipse, line, polyline, polygon, rect, use, text, image';

function drawsIcon(el) {
  for (const svg of el.querySelectorAll('svg')) {
    if (!shown(svg)) continue;
    for (const part of svg.querySelectorAll(DRAWN)) {
      if (part.closest('defs, mask, clipPath, symbol')) continue;
      try {
        const b = part.getBBox();
        if (b.width > 0 || b.height > 0) return true;
      } catch {
        /* not rendered */
      }
    }
  }
  for (const img of el.querySelectorAll('img, canvas')) {
    if (shown(img)) return true;
  }
  for (const part of [el, ...el.querySelectorAll('*')]) {
    if (!shown(part)) continue;
    const style = getComputedStyle(part);
    if (style.backgroundImage !== 'none' || (style.maskImage && style.maskImage !== 'none') ||
        (style.webkitMaskImage && style.webkitMaskImage !== 'none')) {
      return true;
    }
    for (const pseudo of ['::before', '::after']) {
      const p = getComputedStyle(part, pseudo);
      if (p.content && p.content !== 'none' && p.content !== 'normal' && p.content !== '""' &&
          parseFloat(p.width) > 0 && parseFloat(p.height) > 0) {
        return true;
      }
    }
  }
  return false;
}

function showsText(el) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim() || !shown(node.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width >= 1 && r.height >= 1) return true;
  }
  return false;
}

function painted(el) {
  const bg = getComputedStyle(el).backgroundColor;
  return Boolean(bg) && bg !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(bg);
}

// A filled shape is content too: a colour swatch, a dot, a bar of a chart, a block of a timeline.
// A button's own fill counts only for a swatch: no icon at all and a colour of its own, set on
// the element (a filled button whose icon is gone or draws nothing is empty, whatever its
// backdrop).
function fills(el) {
  for (const part of el.querySelectorAll('*')) {
    if (shown(part) && !(part instanceof SVGElement) && painted(part)) return true;
  }
  return el.querySelector('svg') === null && painted(el) && /background|--/.test(el.getAttribute('style') || '');
}

function emptyButtons(findings) {
  const buttons = document.querySelectorAll('button, [role="button"], [role="tab"], [role="menuitem"], a[href]');
  for (const el of buttons) {
    // A chart's column for a day without time is empty by design.
    if (!shown(el) || el.closest('figure')) continue;
    if (showsText(el) || drawsIcon(el) || fills(el)) continue;
    findings.push({ kind: 'empty', what: describe(el), detail: 'shows neither text nor an icon' });
  }
}

function shownText(el, skip) {
  let out = '';
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (skip.contains(node) || !node.data.trim() || !shown(node.parentElement)) continue;
    out += ' ' + node.data;
  }
  return out.replace(/\s+/g, ' ').trim().toLowerCase();
}

// A field or a choice in a form shows what it is: its label, a heading or a placeholder beside it.
// Its accessible name alone (aria-label) is read only by a screen reader.
function unlabelled(findings) {
  const controls = document.querySelectorAll('input:not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), ' +
    'select, textarea, [role="radiogroup"], [role="combobox"]');
  for (const el of controls) {
    if (!shown(el) || el.closest('[role="search"], [role="toolbar"], [role="listbox"], [role="grid"], [role="row"]')) continue;
    if (el.placeholder && !el.value) continue;
    // Choices that show their own words (a segmented control) say what they are.
    if (el.getAttribute('role') === 'radiogroup' && showsText(el)) continue;
    if (el.labels && [...el.labels].some((l) => shown(l) && shownText(l, el))) continue;
    const by = el.getAttribute('aria-labelledby');
    if (by && by.split(/\s+/).some((id) => {
      const l = document.getElementById(id);
      return l && shown(l) && shownText(l, el);
    })) continue;
    const name = (el.getAttribute('aria-label') || '').replace(/\s+/g, ' ').trim().toLowerCase();
    if (!name) continue;
    let near = el.parentElement;
    let seen = false;
    for (let up = 0; up < 3 && near && !seen; up++, near = near.parentElement) seen = shownText(near, el).includes(name);
    if (!seen) findings.push({ kind: 'unlabelled', what: describe(el), detail: `its name "${name}" is shown nowhere beside it` });
  }
}

const findings = [];
cutTexts(findings, new Set());
cutPlaceholders(findings);
emptyButtons(findings);
unlabelled(findings);
return findings;
