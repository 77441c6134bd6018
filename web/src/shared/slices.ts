// Long work written once as steps, run either at once or a slice at a time.
//
// A long take's record is a hundred thousand records to sort, group and word:
// done in one stretch, the page cannot answer a click or draw a frame until it
// is through. Such work is written as a generator that yields after each
// bounded slice (a few thousand records); `runAll` runs it through in one go,
// `runSliced` hands the page back between slices. Both give the same result.
export type Steps<T> = Generator<void, T, void>;

// How many records one slice handles in the loops below: a few milliseconds
// of work on a slow machine.
export const sliceRecords = 4_000;

export function runAll<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// A task of its own on the page's queue, after anything already waiting (a
// click, a frame). A message rather than a timer: timers are what a test's
// fake clock runs in batches, and a batch would be one long stretch again.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Runs `steps` a slice per task; null when `gone` says, between slices, that
// the result is no longer wanted.
export async function runSliced<T>(steps: Steps<T>, gone: () => boolean = () => false): Promise<T | null> {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await nextTask();
    if (gone()) return null;
  }
}

// A stable sort of `list` in place, a slice at a time: runs of `sliceRecords`
// sorted at once, then merged pairwise. The order is the one list.sort(order)
// gives (both keep equal items in their first order).
export function* sortSteps<T>(list: T[], order: (a: T, b: T) => number): Steps<void> {
  const n = list.length;
  if (n <= sliceRecords) {
    list.sort(order);
    return;
  }
  // A long list often comes in order already (records read in time order):
  // then there is nothing to move. The walk stops at the first pair out of
  // order.
  for (let i = 1; i < n; i++) {
    if (order(list[i], list[i - 1]) < 0) break;
    if (i === n - 1) return;
    if (i % (sliceRecords * 4) === 0) yield;
  }
  for (let from = 0; from < n; from += sliceRecords) {
    const run = list.slice(from, from + sliceRecords).sort(order);
    for (let i = 0; i < run.length; i++) list[from + i] = run[i];
    yield;
  }
  let from = list;
  let to = new Array<T>(n);
  for (let width = sliceRecords; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let i = lo;
      let j = mid;
      // Two runs already in order (the right one's first item not before the
      // left one's last) merge into the same items in the same order.
      if (mid < hi && !(order(from[mid], from[mid - 1]) < 0)) {
        for (let k = lo; k < hi; ) {
          const end = Math.min(hi, k + sliceRecords * 4);
          for (; k < end; k++) to[k] = from[k];
          yield;
        }
        continue;
      }
      for (let k = lo; k < hi; ) {
        const end = Math.min(hi, k + sliceRecords * 4);
        // The right run's item goes first only when it is strictly earlier.
        for (; k < end; k++) to[k] = i < mid && (j >= hi || !(order(from[j], from[i]) < 0)) ? from[i++] : from[j++];
        yield;
      }
    }
    [from, to] = [to, from];
  }
  if (from !== list) for (let i = 0; i < n; i++) list[i] = from[i];
}
