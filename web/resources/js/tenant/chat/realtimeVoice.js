// Realtime voice sessions of the agent chat. This build has no voice transport, so a
// start reports the reason through `onError` and yields null, as every failure does.

export async function startRealtimeVoiceSession(agentId, voiceName, callbacks = {}) {
  const onError = typeof callbacks.onError === 'function' ? callbacks.onError : () => {};
  onError('Voice sessions are not available in this version.');
  return null;
}
