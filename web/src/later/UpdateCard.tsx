export function UpdateCard() {
  return null;
}
