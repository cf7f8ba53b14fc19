// Host-command wrappers of the local tools: the home folder, the command runner and its
// "shell:*" events, and the local file reads. Each passes the host's reply or rejection on
// unchanged.
import { invoke, listen } from '../host/hostBridge.js';

export function getHomeDir() {
  return invoke('get_home_dir');
}

export function runCommand(command, args = [], cwd = null) {
  return invoke('run_command', { command, args, cwd });
}

// Resolves with the process id as soon as the program has started; its output follows as
// the events below, which carry no mark of the process they belong to: the host sends
// "shell:source" with a process id before events of that process (see onShellSource).
export function runCommandStream(command, args = [], cwd = null) {
  return invoke('run_command_stream', { command, args, cwd });
}

function onPayload(name, handler) {
  return listen(name, (event) => handler(event ? event.payload : undefined));
}

// The handler receives a process id: the "shell:stdout", "shell:stderr" and "shell:exit"
// events that follow, up to the next "shell:source", belong to that process.
export function onShellSource(handler) {
  return onPayload('shell:source', handler);
}

export function onShellStdout(handler) {
  return onPayload('shell:stdout', handler);
}

export function onShellStderr(handler) {
  return onPayload('shell:stderr', handler);
}

// The handler receives the exit code (-1 when the host could not wait for the process).
export function onShellExit(handler) {
  return onPayload('shell:exit', handler);
}

export function listDirectory(path) {
  return invoke('list_directory', { path });
}

// With `maxBytes`, only the file's first part (a character cut at its end left out).
export function readLocalFile(path, maxBytes) {
  return invoke('read_local_file', maxBytes === undefined ? { path } : { path, maxBytes });
}
