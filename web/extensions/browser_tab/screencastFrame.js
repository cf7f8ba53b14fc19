// One JPEG frame of a session's screencast, drawn at its natural size into the canvas that
// `canvasFor()` gives once the frame has decoded (none: the frame is dropped), after which
// `onDrawn()` runs. The frame's object URL is released either way.
export function drawScreencastFrame(data, canvasFor, onDrawn) {
  if (typeof Blob === 'undefined' || typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') return;
  const blob = data instanceof Blob ? data : new Blob([data], { type: 'image/jpeg' });
  const address = URL.createObjectURL(blob);
  const release = () => URL.revokeObjectURL(address);
  const image = new Image();
  image.onload = async () => {
    try {
      const canvas = await canvasFor();
      if (!canvas) return;
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext && canvas.getContext('2d');
      if (context) context.drawImage(image, 0, 0);
      onDrawn();
    } finally {
      release();
    }
  };
  image.onerror = release;
  image.src = address;
}
