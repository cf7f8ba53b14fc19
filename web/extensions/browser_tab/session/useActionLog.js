// The action log of the browser session view: what the user and the agent did, newest
// first, with whether it went well.
import { ref } from 'vue';

const MAX_LOG = 50;

// The words of a failed request: the server's own error text, else the error's message.
export function failureText(err) {
  const serverError = err && err.response && err.response.data && err.response.data.error;
  if (serverError) return String(serverError);
  if (err && err.message) return String(err.message);
  return String(err);
}

export function useActionLog() {
  const actionLog = ref([]);

  function log(action, success, detail = '') {
    const entry = {
      action,
      success: !!success,
      detail: detail == null ? '' : String(detail),
      time: new Date().toLocaleTimeString(),
    };
    actionLog.value = [entry, ...actionLog.value].slice(0, MAX_LOG);
  }

  return { actionLog, log };
}
