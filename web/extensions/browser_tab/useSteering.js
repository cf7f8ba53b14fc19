// Steering of the driven run: typed lines, a recording transcribed into the steer field, and a
// live voice session whose user transcripts become steer lines. The lines queue up in the
// driver state, one a line, for the loop's next request.
import { ref } from 'vue';
import apiClient from '@/tenant/http/apiClient.js';
import { useAgentStore } from '@/tenant/stores/agent.js';
import { useVoiceStore } from '@/tenant/stores/voice.js';
import { startRealtimeVoiceSession } from '@/tenant/chat/realtimeVoice.js';
import { agentDriverState } from './agentDriver.js';
import { body, logFailure } from './agentApi.js';
import { recordingExtension } from './sessionModel.js';

const RECORDING_TYPES = ['audio/webm', 'audio/mp4', 'audio/ogg'];

export const VOICE_STEER_INSTRUCTIONS =
  "You are the hands-free voice control for an autonomous web-browsing agent the user is watching on screen. The user SPEAKS instructions to steer that agent (e.g. 'also check direct flights', 'use the 25th', 'take the cheapest'). Acknowledge each instruction in ONE short spoken sentence. Do NOT attempt the task yourself and do NOT call tools — the browser agent does the actual work; you only relay the user's steer and reassure them briefly.";

function stopQuietly(session) {
  try {
    session.stop();
  } catch {
    /* ended already */
  }
}

export function useSteering() {
  const state = agentDriverState;
  const agentStore = useAgentStore();
  const voiceStore = useVoiceStore();

  const steerInput = ref('');
  const recording = ref(false);
  const transcribing = ref(false);
  const voiceActive = ref(false);
  const voiceConnecting = ref(false);
  let voiceGeneration = 0;
  let voiceSession = null;
  let recorder = null;

  const canRecord =
    typeof navigator !== 'undefined' &&
    !!navigator.mediaDevices &&
    typeof navigator.mediaDevices.getUserMedia === 'function' &&
    typeof window !== 'undefined' &&
    typeof window.MediaRecorder === 'function';

  function currentAgentId() {
    const id = agentStore.currentAgentId;
    return id === null || id === undefined || id === '' ? null : id;
  }

  function setSteerInput(text) {
    steerInput.value = text;
  }

  function appendSteer(text) {
    state.pendingSteer = state.pendingSteer ? `${state.pendingSteer}\n${text}` : text;
  }

  function sendSteer() {
    const text = steerInput.value.trim();
    if (!text) return;
    appendSteer(text);
    steerInput.value = '';
  }

  // --- a recording, transcribed into the steer field ---
  async function transcribe(blob, type, seconds) {
    const agentId = currentAgentId();
    if (agentId === null || !blob || !blob.size) return;
    transcribing.value = true;
    try {
      const form = new FormData();
      const name = `steer.${recordingExtension(type)}`;
      const file = typeof File === 'function' ? new File([blob], name, { type: blob.type || type }) : blob;
      form.append('audio', file, name);
      form.append('duration_seconds', String(Math.max(0, seconds)));
      const reply = body(await apiClient.post(`/agents/${encodeURIComponent(String(agentId))}/transcribe`, form));
      const text = String(reply.text ?? (reply.data && reply.data.text) ?? '').trim();
      if (text) steerInput.value = steerInput.value ? `${steerInput.value} ${text}` : text;
    } catch (err) {
      logFailure('steer transcribe failed', err);
    } finally {
      transcribing.value = false;
    }
  }

  async function toggleRecording() {
    if (transcribing.value) return;
    if (recording.value && recorder) {
      recorder.stop();
      return;
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const Recorder = window.MediaRecorder;
      const type = RECORDING_TYPES.find(
        (k) => typeof Recorder.isTypeSupported === 'function' && Recorder.isTypeSupported(k),
      );
      const rec = type ? new Recorder(stream, { mimeType: type }) : new Recorder(stream);
      const chunks = [];
      const startedAt = Date.now();
      rec.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      rec.onstop = () => {
        for (const track of stream.getTracks()) track.stop();
        recording.value = false;
        recorder = null;
        const kind = rec.mimeType || 'audio/webm';
        transcribe(new Blob(chunks, { type: kind }), kind, (Date.now() - startedAt) / 1000);
      };
      rec.start();
      recorder = rec;
      recording.value = true;
    } catch (err) {
      logFailure('mic failed', err);
    }
  }

  // --- live voice ---
  function stopLiveVoice() {
    voiceGeneration += 1;
    const session = voiceSession;
    voiceSession = null;
    if (session) stopQuietly(session);
    voiceActive.value = false;
    voiceConnecting.value = false;
  }

  async function startLiveVoice() {
    if (voiceActive.value) return;
    const agentId = currentAgentId();
    if (agentId === null) return;
    voiceGeneration += 1;
    const mine = voiceGeneration;
    voiceActive.value = true;
    voiceConnecting.value = true;
    const current = () => mine === voiceGeneration;
    const endIfCurrent = () => {
      if (current()) stopLiveVoice();
    };
    try {
      const session = await startRealtimeVoiceSession(
        agentId,
        voiceStore.voice || 'coral',
        {
          onStatus: (status) => {
            if (current() && status === 'live') voiceConnecting.value = false;
          },
          onUserTranscript: (text) => {
            const said = String(text || '').trim();
            if (current() && said) appendSteer(said);
          },
          onError: endIfCurrent,
          onEnded: endIfCurrent,
        },
        VOICE_STEER_INSTRUCTIONS,
        [],
      );
      if (!current()) {
        if (session && typeof session.stop === 'function') stopQuietly(session);
        return;
      }
      if (!session) {
        voiceActive.value = false;
        voiceConnecting.value = false;
        return;
      }
      voiceSession = session;
    } catch (err) {
      logFailure('voice steer session failed', err);
      endIfCurrent();
    }
  }

  function toggleLiveVoice() {
    if (voiceActive.value) stopLiveVoice();
    else startLiveVoice();
  }

  // Ends the voice session and a recording under way, as the screen goes.
  function dispose() {
    stopLiveVoice();
    if (recorder) {
      try {
        recorder.stop();
      } catch {
        /* stopped already */
      }
    }
  }

  return {
    steerInput,
    recording,
    transcribing,
    voiceActive,
    voiceConnecting,
    canRecord,
    setSteerInput,
    sendSteer,
    toggleRecording,
    toggleLiveVoice,
    stopLiveVoice,
    dispose,
  };
}
