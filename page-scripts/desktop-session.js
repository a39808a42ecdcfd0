// The assistant's desktop session arrives with the page end of the exchanges.
export class TarnDesktopSession {}
export const TARN_DESKTOP_COMMAND_IDS = Object.freeze([]);
