// The page's call that asks the client for a native preview of `bytes`.
export function previewCall(requestId, { name, mimeType, bytes }) {
  const payload = {
    contract: 'qx-native-file-viewer-v1',
    version: 1,
    requestId,
    action: 'preview',
    name,
    mimeType,
    base64: Buffer.from(bytes).toString('base64'),
  };
  return `qmInvoke('tarn_file_viewer_perform', { payload: ${JSON.stringify(payload)} }, 20000)`;
}
