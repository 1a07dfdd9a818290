import { describe, expect, it } from 'vitest'
import { mountSuspended } from '@nuxt/test-utils/runtime'
import ToggleButtons from '~/components/ToggleButtons.vue'

const LABELS = ['Вайтлист', 'Напрямую', 'Блэклист']

async function mountToggle(props: Record<string, unknown>) {
  return mountSuspended(ToggleButtons, {
    props: { buttons: LABELS, ...props },
  })
}

function highlight(wrapper: Awaited<ReturnType<typeof mountToggle>>) {
  return (wrapper.find('.highlight').element as HTMLElement).style
}

describe('ToggleButtons', () => {
  it.each([
    [0, 'translateX(calc(0% + 0px))'],
    [1, 'translateX(calc(100% + 4px))'],
    [2, 'translateX(calc(200% + 8px))'],
  ])('places the highlight of index %i', async (index, transform) => {
    const wrapper = await mountToggle({ modelValue: index })
    expect(highlight(wrapper).transform).toBe(transform)
    expect(highlight(wrapper).width).toBe('calc((100% - 8px - 8px) / 3)')
    expect(wrapper.findAll('button')[index]!.classes()).toContain('selected')
  })

  it('emits toggle on every click, also on the selected button', async () => {
    const wrapper = await mountToggle({ modelValue: 2 })
    await wrapper.findAll('button')[2]!.trigger('click')
    await wrapper.findAll('button')[2]!.trigger('click')
    await wrapper.findAll('button')[0]!.trigger('click')
    expect(wrapper.emitted('toggle')).toEqual([[2], [2], [0]])
    expect(wrapper.emitted('update:modelValue')).toEqual([[0]])
  })

  it('ignores clicks while disabled', async () => {
    const wrapper = await mountToggle({ modelValue: 1, disabled: true })
    await wrapper.findAll('button')[0]!.trigger('click')
    expect(wrapper.emitted('toggle')).toBeUndefined()
    expect(wrapper.findAll('button').every(button => (button.element as HTMLButtonElement).disabled)).toBe(true)
  })
})
