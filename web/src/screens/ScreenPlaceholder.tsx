// The body of a surface whose screen is not part of the page yet: an empty
// region the stage can hold, saying nothing of its own.
export function ScreenPlaceholder({ screen, className }: { screen: string; className?: string }) {
  return <section className={['screen-placeholder', className].filter(Boolean).join(' ')} data-screen={screen} />;
}
