// The page's own file chooser, for a program that has no window to show one
// in: a field holding where the chooser would start, the chooser's title and
// file types, Cancel, and a plain sentence when the typed path names nothing
// the chooser would have let through. Saving onto a file that is already
// there asks first, as the desktop's save chooser does.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { createPortal } from 'react-dom';
import { invokeCommand } from './bridge';
import { acceptedExtensions, passesFilters, watchPathRequests, type PathRequest } from './pathDialog';
import { ModalDialog } from '../shared/ModalDialog';
import { Button } from '../shared/Button';

export const pathDialogTexts = {
  openFileTitle: 'Choose a file',
  openFilesTitle: 'Choose files',
  folderTitle: 'Choose a folder',
  saveTitle: 'Save as',
  hint: 'Tarrow is open in a browser here, so type the path instead of browsing to it.',
  fileLabel: 'Path of the file',
  filesLabel: 'Paths of the files, one a line',
  folderLabel: 'Path of the folder',
  saveLabel: 'Save to',
  types: 'File types: ',
  cancel: 'Cancel',
  choose: 'Choose',
  save: 'Save',
  checking: 'Checking…',
  wrongType: 'Type the path of a file ending in {extensions}.',
  couldNotCheck: "Tarrow couldn't check that path: ",
  replaceQuestion: 'A file named “{name}” already exists. Do you want to replace it?',
  replace: 'Replace',
} as const;

// What the program's check answers for a path a chooser would take.
interface CheckedPath {
  path: string;
  exists: boolean;
}

const T = pathDialogTexts;

function titleOf(request: PathRequest): string {
  if (request.title) return request.title;
  if (request.kind === 'folder') return T.folderTitle;
  if (request.kind === 'save') return T.saveTitle;
  return request.multiple ? T.openFilesTitle : T.openFileTitle;
}

function labelOf(request: PathRequest): string {
  if (request.kind === 'folder') return T.folderLabel;
  if (request.kind === 'save') return T.saveLabel;
  return request.multiple ? T.filesLabel : T.fileLabel;
}

function listed(items: string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} or ${items[items.length - 1]}`;
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  return T.couldNotCheck + (error instanceof Error ? error.message : String(error));
}

function PathDialog({ request }: { request: PathRequest }) {
  const headingId = useId();
  const fieldId = useId();
  const errorId = useId();
  const questionId = useId();
  const fieldRef = useRef<HTMLTextAreaElement & HTMLInputElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);
  const [text, setText] = useState(request.suggested);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  // The file a save would replace, while the dialog asks whether to.
  const [replacing, setReplacing] = useState<string | null>(null);

  useEffect(() => {
    // The caret goes to the end, where the producer goes on typing.
    const field = fieldRef.current;
    if (field) field.setSelectionRange(field.value.length, field.value.length);
  }, []);

  useEffect(() => {
    if (replacing) keepRef.current?.focus();
  }, [replacing]);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (checking) return;
    const lines = request.multiple ? text.split('\n').filter((line) => line.trim() !== '') : [text];
    if (lines.length === 0) lines.push('');
    setChecking(true);
    setError(null);
    setReplacing(null);
    const chosen: CheckedPath[] = [];
    try {
      for (const line of lines) {
        const checked = await invokeCommand<CheckedPath>('plugin:dialog|check_path', { path: line, kind: request.kind });
        if (request.kind === 'file' && !passesFilters(checked.path, request.filters)) {
          const extensions = acceptedExtensions(request.filters).map((e) => `.${e}`);
          throw T.wrongType.replace('{extensions}', listed(extensions));
        }
        chosen.push(checked);
      }
    } catch (failure) {
      setChecking(false);
      setError(failureText(failure));
      fieldRef.current?.focus();
      return;
    }
    setChecking(false);
    if (request.kind === 'save' && chosen[0].exists) {
      setReplacing(chosen[0].path);
      return;
    }
    request.answer(chosen.map((c) => c.path));
  };

  // Not replacing leaves the dialog open on the same path, to change it.
  const keep = () => {
    setReplacing(null);
    fieldRef.current?.focus();
  };

  const cancel = () => {
    if (checking) return;
    if (replacing) keep();
    else request.answer(null);
  };

  const edit = (value: string) => {
    setText(value);
    setReplacing(null);
  };

  const types = request.filters
    .filter((f) => f.extensions.length > 0)
    .map((f) => `${f.name} (${f.extensions.map((e) => (e === '*' ? '*' : `.${e}`)).join(', ')})`);

  return createPortal(
    <ModalDialog
      labelledBy={headingId}
      onClose={cancel}
      className="path-dialog"
      backdropClassName="path-dialog__backdrop"
      initialFocus={fieldRef}
      backgroundSelector="#root"
    >
      <form className="path-dialog__form" onSubmit={submit} noValidate>
        <h2 id={headingId} className="path-dialog__title">{titleOf(request)}</h2>
        <p className="path-dialog__hint">{T.hint}</p>
        <label htmlFor={fieldId} className="path-dialog__label">{labelOf(request)}</label>
        {request.multiple ? (
          <textarea
            id={fieldId}
            ref={fieldRef}
            className="path-dialog__field"
            rows={4}
            spellCheck={false}
            value={text}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? errorId : undefined}
            onChange={(e) => edit(e.target.value)}
          />
        ) : (
          <input
            id={fieldId}
            ref={fieldRef}
            className="path-dialog__field"
            type="text"
            spellCheck={false}
            autoComplete="off"
            value={text}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? errorId : undefined}
            onChange={(e) => edit(e.target.value)}
          />
        )}
        {types.length > 0 && <p className="path-dialog__types">{T.types}{types.join(' · ')}</p>}
        {error && <p id={errorId} className="path-dialog__error" role="alert">{error}</p>}
        {replacing ? (
          <div className="path-dialog__replace" role="group" aria-labelledby={questionId}>
            <p id={questionId} className="path-dialog__question" role="alert">
              {T.replaceQuestion.replace('{name}', fileName(replacing))}
            </p>
            <div className="path-dialog__actions">
              <Button ref={keepRef} onClick={keep}>{T.cancel}</Button>
              <Button variant="danger" onClick={() => request.answer([replacing])}>{T.replace}</Button>
            </div>
          </div>
        ) : (
          <div className="path-dialog__actions">
            <Button disabled={checking} onClick={cancel}>{T.cancel}</Button>
            <button type="submit" className="ui-button ui-button--primary" disabled={checking}>
              {checking ? T.checking : request.kind === 'save' ? T.save : T.choose}
            </button>
          </div>
        )}
      </form>
    </ModalDialog>,
    document.body,
  );
}

// Mounted once beside the page: shows each path question the bridge hands it.
export function PathDialogHost() {
  const [request, setRequest] = useState<PathRequest | null>(null);
  useEffect(() => watchPathRequests(setRequest), []);
  return request ? <PathDialog key={request.id} request={request} /> : null;
}
