// Fetches one command's answer for the page and hands back its text. A long
// take's piece runs to megabytes, and the page's own thread takes longer to
// take in its body than to parse it: fetched here, beside other such
// fetches, the pieces reach the page several at once.
export interface PieceRequest {
  id: number;
  body: string;
}
export interface PieceAnswer {
  id: number;
  status: number;
  text: string;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<PieceRequest>) => void) | null; postMessage(answer: PieceAnswer): void };

scope.onmessage = (event) => {
  const { id, body } = event.data;
  fetch('/__shell/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, credentials: 'same-origin', body })
    .then(async (response) => scope.postMessage({ id, status: response.status, text: await response.text() }))
    .catch((failure: unknown) => scope.postMessage({ id, status: 0, text: failure instanceof Error ? failure.message : String(failure) }));
};
