// Background elements made inert by open dialogs, counted so that the last
// dialog to close gives the element back exactly the state it had before.
interface Held {
  count: number;
  inert: boolean;
  ariaHidden: string | null;
}

const held = new Map<Element, Held>();

export function holdInert(element: Element): void {
  const entry = held.get(element);
  if (entry) {
    entry.count += 1;
    return;
  }
  const el = element as HTMLElement;
  held.set(element, { count: 1, inert: el.inert === true, ariaHidden: el.getAttribute('aria-hidden') });
  el.inert = true;
  el.setAttribute('aria-hidden', 'true');
}

export function releaseInert(element: Element): void {
  const entry = held.get(element);
  if (!entry) return;
  entry.count -= 1;
  if (entry.count > 0) return;
  held.delete(element);
  const el = element as HTMLElement;
  el.inert = entry.inert;
  if (!entry.inert) el.removeAttribute('inert');
  if (entry.ariaHidden === null) el.removeAttribute('aria-hidden');
  else el.setAttribute('aria-hidden', entry.ariaHidden);
}
