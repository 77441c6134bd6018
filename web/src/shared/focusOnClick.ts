// A click with a pointing device on an interactive element gives that element
// the keyboard focus (some engines leave it on the body), without scrolling.
const interactive = [
  'button',
  'a[href]',
  'summary',
  'select',
  'input[type="checkbox"]',
  'input[type="radio"]',
  'input[type="button"]',
  'input[type="submit"]',
  'input[type="range"]',
  '[role="button"]',
  '[role="tab"]',
  '[role="radio"]',
  '[role="checkbox"]',
  '[role="switch"]',
  '[role="menuitem"]',
  '[role="option"]',
].join(',');

function isDisabled(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled === true) return true;
  return el.getAttribute('aria-disabled') === 'true';
}

export function installFocusOnClick(doc: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.detail === 0) return;
    const target = event.target instanceof Element ? event.target.closest<HTMLElement>(interactive) : null;
    if (!target || isDisabled(target)) return;
    if (target.tabIndex < 0 && !target.hasAttribute('tabindex')) return;
    if (doc.activeElement === target) return;
    target.focus({ preventScroll: true });
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
