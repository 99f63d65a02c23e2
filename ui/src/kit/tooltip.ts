// Tooltip behaviour attached to buttons and links: a Svelte action.

import { composingKey } from './keys';
import { elementLayoutBox, placeFloating, whenContainersSettle, type Placement } from './layers/placement';
import { prefersReducedMotion } from './theme.svelte';

let tooltipCounter = 0;

// The tooltips shown now (a hovered one and a keyboard-focused one may stand at once): how to
// hide each and how each answers a scroll.
interface Shown {
  hide: () => void;
  scrolled: () => void;
}
const shown = new Set<Shown>();

/** Hides every shown tooltip; true when there was one. */
export function dismissTooltip(): boolean {
  if (shown.size === 0) return false;
  for (const tip of [...shown]) tip.hide();
  return true;
}

function onWindowScroll(): void {
  for (const tip of [...shown]) tip.scrolled();
}

// A tooltip stands above every layer: Escape takes it down alone, and the menu, picker or dialog
// under it, the page's pane and the panel stay until the next Escape. The one rule for that is this
// listener, registered when this module loads, before the layer stack (which imports it) and every
// page adds theirs, so it hears each key first.
function onWindowKey(event: KeyboardEvent): void {
  keyboardModality = true;
  if (event.key !== 'Escape' || composingKey(event) || !dismissTooltip()) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

// Whether focus was last moved by the keyboard; one pair of listeners serves every tooltip.
let keyboardModality = false;
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', onWindowKey, true);
  window.addEventListener('pointerdown', () => (keyboardModality = false), true);
}
let scrollTracked = false;
function trackScroll(): void {
  if (scrollTracked || typeof window === 'undefined') return;
  scrollTracked = true;
  // Scroll events do not bubble: the capturing listener hears every scrolling box of the page.
  window.addEventListener('scroll', onWindowScroll, { capture: true, passive: true });
}

export interface TooltipOptions {
  text: string | null | undefined;
  delay?: number;
  placement?: Placement;
  label?: string | null;
}

function disabled(el: HTMLElement): boolean {
  return (el as HTMLButtonElement).disabled === true || el.getAttribute('aria-disabled') === 'true';
}

export function tooltip(node: HTMLElement, initial: TooltipOptions) {
  let opts = initial;
  let tip: HTMLDivElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let describedAdded = false;
  let anim: Animation | null = null;
  // Where the element stood when its tip was placed.
  let placedAt = { left: 0, top: 0 };
  trackScroll();

  function ensure(): HTMLDivElement {
    if (tip) return tip;
    tip = document.createElement('div');
    tip.id = `zv-tooltip-${++tooltipCounter}`;
    tip.setAttribute('role', 'tooltip');
    tip.className = 'zv-tooltip';
    tip.style.cssText =
      'position:fixed;z-index:2147483000;max-width:240px;pointer-events:none;padding:4px 8px;border-radius:6px;' +
      'background:var(--zv-text);color:var(--zv-surface-card);font-size:12px;line-height:1.35;opacity:0;' +
      // A word wider than the tip (a long name without spaces) breaks inside it, and a text taller
      // than the window ends at the window's edge, so that all of the tip stays on its background.
      'overflow-wrap:anywhere;max-height:calc(100vh - 8px);overflow:hidden;';
    document.body.appendChild(tip);
    return tip;
  }

  function syncDescription(): void {
    const label = opts.label ?? node.getAttribute('aria-label') ?? node.textContent?.trim() ?? '';
    const want = Boolean(opts.text) && opts.text !== label;
    const ids = (node.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
    if (want) {
      const t = ensure();
      t.textContent = opts.text ?? '';
      if (!ids.includes(t.id)) node.setAttribute('aria-describedby', [...ids, t.id].join(' '));
      describedAdded = true;
    } else if (describedAdded && tip) {
      const rest = ids.filter((id) => id !== tip!.id);
      if (rest.length) node.setAttribute('aria-describedby', rest.join(' '));
      else node.removeAttribute('aria-describedby');
      describedAdded = false;
    }
  }

  // Writes the text into the tip and places it beside the element.
  function place(): HTMLDivElement {
    const t = ensure();
    t.textContent = opts.text ?? '';
    t.style.display = 'block';
    // Placed against its laid-out box: a button held pressed is scaled a little about its centre,
    // and a tip placed by that box stood a pixel nearer or farther.
    const anchor = elementLayoutBox(node);
    placedAt = { left: anchor.left, top: anchor.top };
    // And by its own laid-out size: placed again while it still scales in (its container came to
    // rest meanwhile) or out, its scaled box set it off centre and too low once it stood full size.
    const box = elementLayoutBox(t);
    const pos = placeFloating(anchor, { width: box.width ?? box.right - box.left, height: box.height ?? box.bottom - box.top }, opts.placement ?? 'top-center', {
      gap: 6,
      margin: 4,
      viewport: { width: window.innerWidth, height: window.innerHeight },
    });
    t.style.left = `${pos.x}px`;
    t.style.top = `${pos.y}px`;
    return t;
  }

  function show(): void {
    if (!opts.text || disabled(node)) return;
    const t = place();
    shown.add(entry);
    // Focus that lands in a dialog while it slides in shows the tip against a button still moving:
    // placed again where the button comes to rest.
    whenContainersSettle(node, () => {
      if (shown.has(entry) && opts.text) place();
    });
    const reduced = prefersReducedMotion();
    anim?.cancel();
    t.style.opacity = '1';
    anim = t.animate?.(
      [
        { opacity: 0, transform: 'translateY(2px) scale(0.96)' },
        { opacity: 1, transform: 'none' },
      ],
      { duration: reduced ? 0 : 120 },
    ) ?? null;
  }

  function hide(): void {
    if (timer) clearTimeout(timer);
    timer = null;
    shown.delete(entry);
    if (!tip || tip.style.opacity !== '1') return;
    const t = tip;
    anim?.cancel();
    t.style.opacity = '0';
    const reduced = prefersReducedMotion();
    anim = t.animate?.(
      [
        { opacity: 1, transform: 'none' },
        { opacity: 0, transform: 'translateY(2px) scale(0.96)' },
      ],
      { duration: reduced ? 0 : 90 },
    ) ?? null;
    const done = () => {
      if (t.style.opacity === '0') t.style.display = 'none';
    };
    if (anim) anim.finished.then(done, () => {});
    else done();
  }

  // A scroll that moved the element away from its tip takes the tip down, where it would stand
  // over whatever scrolled under it. The scroll that brought a focused element into view came
  // before its tip was placed and leaves it.
  const entry: Shown = {
    hide,
    scrolled: () => {
      const now = elementLayoutBox(node);
      if (Math.abs(now.left - placedAt.left) > 0.5 || Math.abs(now.top - placedAt.top) > 0.5) hide();
    },
  };

  const onEnter = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(show, opts.delay ?? 500);
  };
  const onFocus = () => {
    if (keyboardModality) show();
  };

  node.addEventListener('pointerenter', onEnter);
  node.addEventListener('pointerleave', hide);
  node.addEventListener('pointerdown', hide);
  node.addEventListener('focusin', onFocus);
  node.addEventListener('focusout', hide);
  syncDescription();

  return {
    update(next: TooltipOptions) {
      opts = next;
      // A tip whose text went away (a button now disabled with its reason beside it, a name no
      // longer cut) goes with it, shown or waiting for its delay.
      if (!opts.text) hide();
      syncDescription();
      // A shown tip follows its text: a button whose meaning changed under the pointer or the
      // focus (start became stop), a time that runs on. Hidden, it waits for its next showing.
      if (opts.text && shown.has(entry)) place();
    },
    destroy() {
      hide();
      node.removeEventListener('pointerenter', onEnter);
      node.removeEventListener('pointerleave', hide);
      node.removeEventListener('pointerdown', hide);
      node.removeEventListener('focusin', onFocus);
      node.removeEventListener('focusout', hide);
      tip?.remove();
    },
  };
}
