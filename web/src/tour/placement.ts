// Where the tour card goes beside its target, kept inside the window.
export const cardWidth = 340;
export const targetGap = 14;
export const windowMargin = 16;
export const cornerInset = 24;
export const unmeasuredCardHeight = 220;

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface CardSpot {
  top: number;
  left: number;
}

// An element's rectangle in the window, or none when it has no size.
export function targetRect(element: Element | null): Rect | null {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return null;
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

export function placeCard(target: Rect | null, windowSize: { width: number; height: number }, cardHeight = unmeasuredCardHeight): CardSpot {
  const { width: W, height: H } = windowSize;
  const w = cardWidth;
  const h = cardHeight;
  const x = (v: number) => Math.min(Math.max(v, windowMargin), W - w - windowMargin);
  const y = (v: number) => Math.min(Math.max(v, windowMargin), H - h - windowMargin);
  if (!target) return { left: x((W - w) / 2), top: y((H - h) / 2) };
  const right = target.left + target.width;
  const bottom = target.top + target.height;
  if (target.height > H / 2 || target.width > 0.7 * W) return { left: x(W - w - cornerInset), top: y(H - h - cornerInset) };
  if (right + targetGap + w <= W - windowMargin && target.left < 0.3 * W) return { left: right + targetGap, top: y(target.top) };
  if (bottom + targetGap + h <= H - windowMargin) return { left: x(target.left), top: bottom + targetGap };
  return { left: x(target.left), top: y(target.top - h - targetGap) };
}
