// Reads of one copy may overlap (a poll tick while a re-read after a change is
// still out). Each read is numbered when it starts; an answer, or a failure,
// from a read older than the newest one already applied is dropped, so a slow
// answer never overwrites a fresher one.
export class ReadOrder {
  private started = 0;
  private applied = 0;

  begin(): number {
    this.started += 1;
    return this.started;
  }

  // Answers whether the outcome of read `ticket` may be applied, and marks it
  // applied when it may.
  accept(ticket: number): boolean {
    if (ticket <= this.applied) return false;
    this.applied = ticket;
    return true;
  }
}
