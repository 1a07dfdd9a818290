import { afterEach, describe, expect, it } from 'vitest'
import { commands, commandErrors, type VpnConnectConfig } from '~/utils/commands'
import { FakeShell } from './support/fakeShell'

function shell() {
  return new FakeShell().answer('connect_vpn', () => null).answer('get_update', () => true).install()
}

afterEach(() => { delete window.__MIRVAK_IPC__ })

const fullConfig: VpnConnectConfig = {
  vpn_mode: 'blacklist',
  uuid: 'c0ffee00-0000-4000-8000-000000000001',
  server_ip: '127.0.0.2',
  server_port: '443',
  domains: ['example.org'],
  processes: ['game.exe'],
  smart_mode: false,
  protocol: 'hysteria2',
  password: 'pw',
  obfs_password: 'obfs',
}

describe('commands', () => {
  it('sends connect_vpn with the argument names of the native command', async () => {
    const fake = shell()
    await commands.connectVpn(fullConfig)
    expect(fake.calls('connect_vpn')[0]!.args).toEqual({
      vpnMode: 'blacklist',
      uuid: 'c0ffee00-0000-4000-8000-000000000001',
      serverIp: '127.0.0.2',
      serverPort: '443',
      domains: ['example.org'],
      processes: ['game.exe'],
      smartMode: false,
      protocol: 'hysteria2',
      password: 'pw',
      obfsPassword: 'obfs',
    })
  })

  it.each([
    ['undefined', undefined],
    ['null', null],
  ])('leaves out optional members that are %s', async (_, absent) => {
    const fake = shell()
    await commands.connectVpn({ ...fullConfig, uuid: absent, protocol: absent, password: absent, obfs_password: absent })
    const args = fake.calls('connect_vpn')[0]!.args
    expect(Object.keys(args).sort()).toEqual(['domains', 'processes', 'serverIp', 'serverPort', 'smartMode', 'vpnMode'])
  })

  it.each([
    ['getPing', () => commands.getPing('8.8.8.8'), 'get_ping', { target: '8.8.8.8' }],
    ['getLogoFromPath', () => commands.getLogoFromPath('/opt/app'), 'get_logo_from_path', { path: '/opt/app' }],
    ['generateWindowsError', () => commands.generateWindowsError('Ошибка', 'текст'), 'generate_windows_error', { title: 'Ошибка', message: 'текст' }],
    ['getUpdate', () => commands.getUpdate({ clientManifest: [] }), 'get_update', { manifest: { clientManifest: [] } }],
    ['disableMethod', () => commands.disableMethod(), 'disable_method', {}],
    ['getSkipUpdateStatus', () => commands.getSkipUpdateStatus(), 'get_skip_update_status', {}],
    ['sealSecret', () => commands.sealSecret('vpnServer.password', 'pw'), 'seal_secret', { name: 'vpnServer.password', secret: 'pw' }],
    ['unsealSecret', () => commands.unsealSecret('sealed'), 'unseal_secret', { sealed: 'sealed' }],
    ['forgetSecret', () => commands.forgetSecret('vpnServer.password'), 'forget_secret', { name: 'vpnServer.password' }],
  ] as const)('%s invokes its command with exactly its arguments', async (_, call, cmd, args) => {
    const fake = shell()
    for (const name of ['get_ping', 'get_logo_from_path', 'generate_windows_error', 'disable_method', 'get_skip_update_status', 'seal_secret', 'unseal_secret', 'forget_secret']) {
      fake.answer(name, () => null)
    }
    await call()
    expect(fake.invocations).toEqual([{ cmd, args }])
  })

  it('passes a rejection through unchanged', async () => {
    const error = { code: 'vpn', message: 'VPN: already connected' }
    new FakeShell().answer('connect_vpn', () => { throw error }).install()
    await expect(commands.connectVpn(fullConfig)).rejects.toBe(error)
  })

  it('rejects instead of throwing when the window has no bridge', async () => {
    await expect(commands.getHWID()).rejects.toThrow(/bridge/)
  })
})

describe('commandErrors', () => {
  const { isVpnError, isAlreadyConnectedError } = commandErrors.vpn
  it.each([
    ['the refusal "already connected"', { code: 'vpn', message: 'VPN: already connected' }, true, true],
    ['the refusal "already connecting"', { code: 'vpn', message: 'VPN: already connecting' }, true, false],
    ['a vpn error without a message', { code: 'vpn' }, false, false],
    ['a vpn error whose message is empty', { code: 'vpn', message: '' }, true, false],
    ['another code', { code: 'config', message: 'VPN: already connected' }, false, false],
    ['a plain text', 'VPN: already connected', false, false],
    ['null', null, false, false],
    ['undefined', undefined, false, false],
    ['a number', 42, false, false],
  ])('%s', (_, value, vpn, already) => {
    expect(isVpnError(value)).toBe(vpn)
    expect(isAlreadyConnectedError(value)).toBe(already)
  })
})
