// The body of a surface whose screen is not part of the page yet: an empty
// region the stage can hold, saying nothing of its own. The inputs it was
// handed are kept as data attributes, as the screen will receive them.
export function ScreenPlaceholder({ screen, className, facts }: { screen: string; className?: string; facts?: Record<string, string> }) {
  const data = Object.fromEntries(Object.entries(facts ?? {}).map(([name, value]) => [`data-${name}`, value]));
  return <section className={['screen-placeholder', className].filter(Boolean).join(' ')} data-screen={screen} {...data} />;
}
